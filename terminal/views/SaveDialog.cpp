#include "views/SaveDialog.h"

#include "files/FileWords.h"
#include "receive/LineStore.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLocale>
#include <QSortFilterProxyModel>
#include <QStandardPaths>
#include <cerrno>

namespace kivo {
namespace {

QString lastFolder;

// Qt's file model writes sizes and dates in the system's locale, which need
// not be the window's; the dialog's own texts follow the window's.
class LocalNumbers : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        constexpr int kSizeColumn = 1, kDateColumn = 3;
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (role == Qt::DisplayRole && files) {
            const QModelIndex at = mapToSource(index);
            if (index.column() == kSizeColumn && !files->isDir(at))
                return QLocale().formattedDataSize(files->size(at));
            if (index.column() == kDateColumn && files->lastModified(at).isValid())
                return QLocale().toString(files->lastModified(at), QLocale::ShortFormat);
        }
        return QSortFilterProxyModel::data(index, role);
    }
};

} // namespace

QString saveStartFolder()
{
    if (!lastFolder.isEmpty() && QFileInfo(lastFolder).isDir())
        return lastFolder;
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

QString askSavePath(QWidget *parent, const QString &title)
{
    QFileDialog d(parent, title, saveStartFolder(), QStringLiteral("Textdateien (*.txt);;Alle Dateien (*)"));
    d.setObjectName(QStringLiteral("saveDialog"));
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setFileMode(QFileDialog::AnyFile);
    d.setDefaultSuffix(QStringLiteral("txt"));
    d.setProxyModel(new LocalNumbers(&d));
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty())
        return {};
    QString path = d.selectedFiles().constFirst();
    lastFolder = QFileInfo(path).absolutePath();
    return path;
}

bool saveText(const LineStore &text, const QString &path, QString *why)
{
    // The errno of the failed call, in German words (Qt's own are English).
    const auto fail = [why](int err) {
        if (why)
            *why = errnoWords(err ? err : EIO);
        return false;
    };
    QFile f(path);
    errno = 0;
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(errno);
    // Line by line, straight from the store.
    errno = 0;
    for (int i = 0; i < text.lineCount(); ++i) {
        const std::string_view line = text.lineView(i);
        const auto n = static_cast<qint64>(line.size());
        if (f.write(line.data(), n) != n || (i + 1 < text.lineCount() && !f.putChar('\n')))
            return fail(errno);
    }
    if (!f.flush())
        return fail(errno);
    return true;
}

} // namespace kivo
