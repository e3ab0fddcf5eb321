/*
 * Asks for a path to save under and writes a LineStore to it line by line, without first joining
 * the text in memory.
 */
#include "views/SaveDialog.h"

#include "files/FileDialog.h"
#include "files/FileWords.h"
#include "receive/LineStore.h"

#include <QFile>
#include <cerrno>

namespace kivo {

QString saveStartFolder()
{
    return startFolder(QStringLiteral("save"));
}

QString askSavePath(QWidget *parent, const QString &title)
{
    FileAsk ask;
    ask.title = title;
    ask.filters = QStringLiteral("Textdateien (*.txt);;Alle Dateien (*)");
    ask.objectName = QStringLiteral("saveDialog");
    // The same key as in saveStartFolder(), so both speak of the same remembered folder.
    ask.folderKey = QStringLiteral("save");
    ask.save = true;
    ask.suffix = QStringLiteral("txt");
    return askFile(parent, ask);
}

bool saveText(const LineStore &text, const QString &path, QString *why)
{
    // The errno of the failed call, in German words (Qt's own are English).
    const auto fail = [why](int err) {
        // A failure that left errno at 0 is reported as EIO; why may be null.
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
    // QFile buffers its writes, so a full disk may show only here.
    if (!f.flush())
        return fail(errno);
    return true;
}

} // namespace kivo
