/*
 * Runs Qt's save dialog and hands back the chosen path. The start folder comes from lastFolder,
 * which askSavePath sets only after an accepted choice, so a cancelled dialog leaves it as it was.
 * A proxy model between the file model and the dialog's views replaces the date texts.
 */
#include "SaveDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLocale>
#include <QSortFilterProxyModel>
#include <QStandardPaths>

namespace kivo {
namespace {

QString lastFolder;

// Qt's file model writes dates in the system's locale, which need not be
// the window's; the dialog's own texts follow the window's.
class LocalDates : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        constexpr int kDateColumn = 3;
        // Only the display text of a valid date is replaced; every other role, column or row
        // passes through to the file model.
        if (role == Qt::DisplayRole && index.column() == kDateColumn)
            if (const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel())) {
                const QDateTime when = files->lastModified(mapToSource(index));
                if (when.isValid())
                    return QLocale().toString(when, QLocale::ShortFormat);
            }
        return QSortFilterProxyModel::data(index, role);
    }
};

} // namespace

QString saveStartFolder()
{
    // The folder may have gone since the last save, so it is checked again at each call.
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
    // The proxy model set below takes effect only in Qt's own dialog.
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setFileMode(QFileDialog::AnyFile);
    d.setDefaultSuffix(QStringLiteral("txt"));
    // The dialog is the proxy's parent and deletes it when this function returns.
    d.setProxyModel(new LocalDates(&d));
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty())
        return {};
    QString path = d.selectedFiles().constFirst();
    lastFolder = QFileInfo(path).absolutePath();
    return path;
}

} // namespace kivo
