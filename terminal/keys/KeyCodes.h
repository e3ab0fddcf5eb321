// The 8-bit codes a key press types, worked out from the key and its
// modifiers: some platforms give Ctrl+C the text "c", X11 gives Delete the
// text 0x7F.
#pragma once

#include <QKeyEvent>
#include <QVector>

namespace kivo {

// How a platform's keyboard reaches Qt.
struct KeyConvention {
    // The modifier Qt reports for the Control key: Meta on macOS, where Qt's
    // Control is the Command key.
    Qt::KeyboardModifier control;
    // The modifier of the system's own shortcuts, which type nothing (macOS's
    // Command); none elsewhere.
    Qt::KeyboardModifier shortcut;
    // Alt with a character key is a menu key; on macOS Option types instead.
    bool altMenus;
};
inline constexpr KeyConvention kPcKeys { Qt::ControlModifier, Qt::NoModifier, true };
inline constexpr KeyConvention kMacKeys { Qt::MetaModifier, Qt::ControlModifier, false };

// This platform's convention.
KeyConvention platformKeys();

// Empty for keys that type no character: modifiers, Tab, Delete, Insert,
// arrows, Home/End, Page Up/Down, function keys, Alt+letter.
QVector<int> typedCodes(const QKeyEvent &e, const KeyConvention &keys);
QVector<int> typedCodes(const QKeyEvent &e);

// Alt with a character key: a menu key, not typing, so the view must not show
// the character either (Ctrl+Alt is AltGr on Windows and types).
bool isMenuKey(const QKeyEvent &e, const KeyConvention &keys);
bool isMenuKey(const QKeyEvent &e);

} // namespace kivo
