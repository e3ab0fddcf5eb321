// "Speichern unter…": Qt's own file dialog, in German, starting in the
// user's documents folder (or home), adding ".txt" to a name without a
// suffix; and the writing of a view's text.
#pragma once

#include <QString>

class QWidget;

namespace kivo {

class LineStore;

// Where the dialog starts the first time in a session: the documents folder
// where there is one, else home. Later it starts where the last save went.
QString saveStartFolder();
// The chosen path, or empty when the dialog was cancelled.
QString askSavePath(QWidget *parent, const QString &title);
// The text's bytes as they are held: code page 1252, received CRs kept,
// lines separated by LF. False with a reason when the file cannot be written.
bool saveText(const LineStore &text, const QString &path, QString *why = nullptr);

} // namespace kivo
