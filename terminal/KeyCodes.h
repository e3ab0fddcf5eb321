// The 8-bit codes a key press types, worked out from the key and its
// modifiers: some platforms give Ctrl+C the text "c", X11 gives Delete the
// text 0x7F.
#pragma once

#include <QKeyEvent>
#include <QVector>

namespace kivo {

// Empty for keys that type no character: modifiers, Tab, Delete, Insert,
// arrows, Home/End, Page Up/Down, function keys, Alt+letter.
QVector<int> typedCodes(const QKeyEvent &e);

// Alt with a character key: a menu key, not typing, so the view must not show
// the character either (Ctrl+Alt is AltGr on Windows and types; on macOS
// Option types).
bool isMenuKey(const QKeyEvent &e);

} // namespace kivo
