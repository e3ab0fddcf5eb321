// Qt's own file dialog, opened the one way for "Datei senden", "Mitschnitt
// starten…" and "Speichern unter…": never the platform's (its texts follow
// the window's German), sizes and dates in German whatever the system's
// language, and one rule for the folder it starts in.
#pragma once

#include <QString>
#include <functional>

class QFileDialog;
class QWidget;

namespace kivo {

struct FileAsk {
    QString title;
    QString filters; // "Textdateien (*.txt);;Alle Dateien (*)"
    QString objectName;
    QString folderKey; // each key remembers its own last folder
    QString near; // a file already named: its folder first, where it is one
    bool save = false;
    QString suffix; // added to a saved name without one
    bool confirmOverwrite = true;
    std::function<void(QFileDialog &)> extend; // more controls, before it opens
    std::function<void(QFileDialog &)> chosen; // reads them, once a file is chosen
};

// Where a dialog starts: the folder of `near` when there is one, else where
// the last file of this key was chosen in this run, else the documents
// folder where there is one, else home; never the working folder.
QString startFolder(const QString &key, const QString &near = QString());
// The chosen file's path, or empty when the dialog was cancelled.
QString askFile(QWidget *parent, const FileAsk &ask);

} // namespace kivo
