// The file dialog of "Speichern unter…": Qt's own, in German, starting in
// the user's documents folder (or home), adding ".txt" to a name without a
// suffix.
#pragma once

#include <QString>

class QWidget;

namespace kivo {

// Where the dialog starts the first time in a session: the documents folder
// where there is one, else home. Later it starts where the last save went.
QString saveStartFolder();
// The chosen path, or empty when the dialog was cancelled.
QString askSavePath(QWidget *parent, const QString &title);

} // namespace kivo
