/*
 * Opens Qt's file dialog as a FileAsk describes it and returns the chosen path. startFolder takes
 * the first candidate folder that still exists, and askFile remembers a folder under its key only
 * after an accepted choice. The caller's two hooks work on the same dialog object: extend just
 * before it opens, chosen once the path is settled, while the dialog still exists.
 */
#include "files/FileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHash>
#include <QLocale>
#include <QSortFilterProxyModel>
#include <QStandardPaths>

namespace kivo {
namespace {

// The table is built at the first call and lives until the program ends; nothing is written to
// disk.
QHash<QString, QString> &lastFolders()
{
    static QHash<QString, QString> folders;
    return folders;
}

// Qt's file model writes sizes and dates in the system's locale, which need
// not be German; the window's texts are.
class GermanNumbers : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        constexpr int kSizeColumn = 1, kDateColumn = 3;
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (role == Qt::DisplayRole && files) {
            const QLocale de(QLocale::German, QLocale::Germany);
            // Sorting and filtering can move a row, so the proxy's index is mapped back before the
            // file model is asked for size or date.
            const QModelIndex at = mapToSource(index);
            // Folders keep the file model's own text in the size column.
            if (index.column() == kSizeColumn && !files->isDir(at))
                return de.formattedDataSize(files->size(at));
            if (index.column() == kDateColumn && files->lastModified(at).isValid())
                return de.toString(files->lastModified(at), QLocale::ShortFormat);
        }
        return QSortFilterProxyModel::data(index, role);
    }
};

} // namespace

QString startFolder(const QString &key, const QString &near)
{
    if (!near.isEmpty()) {
        const QFileInfo named(near);
        // The file itself need not exist: for /a/b/new.txt the folder is /a/b, and only that is
        // checked. If it is missing too, the remembered folder is next.
        QString folder = named.isDir() ? named.absoluteFilePath() : named.absolutePath();
        if (QFileInfo(folder).isDir())
            return folder;
    }
    QString last = lastFolders().value(key);
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

QString askFile(QWidget *parent, const FileAsk &ask)
{
    QFileDialog d(parent, ask.title, startFolder(ask.folderKey, ask.near), ask.filters);
    d.setObjectName(ask.objectName);
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setLocale(QLocale(QLocale::German, QLocale::Germany));
    if (ask.save) {
        d.setAcceptMode(QFileDialog::AcceptSave);
        d.setFileMode(QFileDialog::AnyFile);
        d.setOption(QFileDialog::DontConfirmOverwrite, !ask.confirmOverwrite);
        d.setDefaultSuffix(ask.suffix);
    } else {
        d.setAcceptMode(QFileDialog::AcceptOpen);
        d.setFileMode(QFileDialog::ExistingFile);
    }
    d.setProxyModel(new GermanNumbers(&d));
    // Runs after all the settings above, so the caller's changes to the dialog are the last word.
    if (ask.extend)
        ask.extend(d);
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty())
        return {};
    QString path = d.selectedFiles().constFirst();
    // Qt adds the suffix to any name without one; a FIFO or a device that
    // is there under the name typed is meant as it is.
    const QString added = QLatin1Char('.') + ask.suffix;
    // Example with suffix txt: the name of a FIFO /tmp/p is typed and the dialog returns
    // /tmp/p.txt. Nothing exists there, so the suffix is cut off, /tmp/p turns out to be neither
    // file nor folder, and the path becomes /tmp/p. Where p is a regular file or does not exist,
    // p.txt stays.
    if (ask.save && !ask.suffix.isEmpty() && path.endsWith(added) && !QFileInfo::exists(path)) {
        const QFileInfo typed(path.chopped(added.size()));
        if (typed.exists() && !typed.isFile() && !typed.isDir())
            path = typed.filePath();
    }
    lastFolders().insert(ask.folderKey, QFileInfo(path).absolutePath());
    if (ask.chosen)
        ask.chosen(d);
    return path;
}

} // namespace kivo
