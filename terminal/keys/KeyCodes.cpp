/*
 * Sorts a key press through a fixed order of tests: menu keys and system shortcuts first, then the
 * few named keys, then the rest of the function-key range, then Ctrl combinations, and last the
 * text the platform supplies. The first test that matches decides. The forms without a
 * KeyConvention use platformKeys().
 */
#include "keys/KeyCodes.h"

#include "text/Codepage.h"

namespace kivo {

bool isMenuKey(const QKeyEvent &e, const KeyConvention &keys)
{
    const Qt::KeyboardModifiers mods = e.modifiers();
    // Pressing Alt by itself is not a menu key.
    return keys.altMenus && (mods & Qt::AltModifier) && !(mods & keys.control) && e.key() != Qt::Key_Alt;
}

bool isMenuKey(const QKeyEvent &e)
{
    return isMenuKey(e, platformKeys());
}

QVector<int> typedCodes(const QKeyEvent &e)
{
    return typedCodes(e, platformKeys());
}

QVector<int> typedCodes(const QKeyEvent &e, const KeyConvention &keys)
{
    const int key = e.key();
    const Qt::KeyboardModifiers mods = e.modifiers();
    const bool ctrl = mods & keys.control;
    const bool alt = mods & Qt::AltModifier;
    // On the PC shortcut is Qt::NoModifier, which is 0, so the second test never holds there.
    if (isMenuKey(e, keys) || (mods & keys.shortcut))
        return {};
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return { ctrl ? 10 : 13 };
    case Qt::Key_Backspace:
        return { ctrl ? 127 : 8 };
    case Qt::Key_Escape:
        return { 27 };
    default:
        break;
    }
    // Every other key of Qt's function-key range types nothing, whatever text
    // the platform gives it: modifiers, Tab, Delete (0x7F under X11), Insert,
    // arrows, Home/End, Page Up/Down, F-keys.
    if (key >= Qt::Key_Escape && key != Qt::Key_unknown)
        return {};
    // With Alt held as well the text below decides, so that AltGr characters such as @ can be
    // typed.
    if (ctrl && !alt) {
        // Ctrl+C: 67 - 65 + 1 = 3.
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
        // Only a control code is accepted here; a platform that supplies the plain letter types
        // nothing.
        if (t.size() == 1 && (t[0].unicode() < 32 || t[0].unicode() == 127))
            return { t[0].unicode() };
        return {};
    }
    QVector<int> codes;
    // One code for each UTF-16 unit; a key without text gives an empty list.
    for (QChar c : e.text())
        codes.append(toCp1252(c));
    return codes;
}

} // namespace kivo
