/*
 * Turns one key press into the 8-bit codes it types. Keys with a fixed answer are settled first,
 * then Ctrl without Alt, and what remains takes the event's text through toCp1252().
 */
#include "KeyCodes.h"

#include "Codepage.h"

namespace kivo {

QVector<int> typedCodes(const QKeyEvent &e)
{
    const int key = e.key();
    const Qt::KeyboardModifiers mods = e.modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool alt = mods & Qt::AltModifier;
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return {};
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return { 13 };
    case Qt::Key_Backspace:
        return { ctrl ? 127 : 8 };
    case Qt::Key_Escape:
        return { 27 };
    default:
        break;
    }
    // With Alt held as well, the press falls through to its text, so AltGr characters get typed.
    if (ctrl && !alt) {
        // Qt numbers the letter keys in sequence: Ctrl+A gives 1, Ctrl+C 3 and Ctrl+Z 26.
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            return { key - Qt::Key_A + 1 };
        switch (key) {
        case Qt::Key_At:
            return { 0 };
        case Qt::Key_BracketLeft:
            return { 27 };
        case Qt::Key_Backslash:
            return { 28 };
        case Qt::Key_BracketRight:
            return { 29 };
        case Qt::Key_AsciiCircum:
            return { 30 };
        case Qt::Key_Underscore:
            return { 31 };
        default:
            break;
        }
        // Other Ctrl combinations type nothing, unless the platform says what.
        const QString t = e.text();
        // Accepts a single control character only; a Ctrl+1 that reports the text "1" (49) types
        // nothing.
        if (t.size() == 1 && (t[0].unicode() < 32 || t[0].unicode() == 127))
            return { t[0].unicode() };
        return {};
    }
    // A press may carry several characters, or none, which leaves the list empty.
    QVector<int> codes;
    for (QChar c : e.text())
        codes.append(toCp1252(c));
    return codes;
}

} // namespace kivo
