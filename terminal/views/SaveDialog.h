// "Speichern unter…": the program's file dialog (files/FileDialog.h),
// adding ".txt" to a name without a suffix; and the writing of a view's text.
#pragma once

#include <QString>

class QWidget;

namespace kivo {

class LineStore;

// Where the dialog starts: where the last save went in this run, else the
// documents folder where there is one, else home.
QString saveStartFolder();
// The chosen path, or empty when the dialog was cancelled.
QString askSavePath(QWidget *parent, const QString &title);
// The text's bytes as they are held: code page 1252, received CRs kept,
// lines separated by LF. False with a reason when the file cannot be written.
bool saveText(const LineStore &text, const QString &path, QString *why = nullptr);

} // namespace kivo
