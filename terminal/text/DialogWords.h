// Words that several of the program's dialogs show.
#pragma once

#include <QString>

namespace kivo {

// The button that leaves a dialog without doing anything.
inline QString cancelWord()
{
    return QStringLiteral("Abbrechen");
}

// The title of the upload's dialog, its progress and its messages.
inline QString uploadTitle()
{
    return QStringLiteral("Datei senden");
}

// The title of the log's file dialog and of what it asks or tells at the start.
inline QString logStartTitle()
{
    return QStringLiteral("Mitschnitt starten");
}

} // namespace kivo
