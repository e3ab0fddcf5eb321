// The 8-bit codes a key press types, worked out from the key and its
// modifiers: some platforms give Ctrl+C the text "c".
#pragma once

#include <QKeyEvent>
#include <QVector>

namespace kivo {

// Empty for keys that type nothing (modifiers, Tab, arrows, function keys).
QVector<int> typedCodes(const QKeyEvent &e);

} // namespace kivo
