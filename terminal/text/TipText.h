// Tooltips that wrap as text should: at a blank, about 60 characters a row,
// never inside a word or a path, never between a number and its unit.
#pragma once

#include <QString>

namespace kivo {

constexpr int kTipWidth = 60;

// The text broken into rows of at most width characters where it can be.
// Only a blank breaks a row; a line break in the text stays one; a blank
// after a number ("1200 Baud", "(15 Bytes") does not break, nor does a
// no-break space. A word longer than the row gets a row of its own, whole.
QString wrapTip(const QString &text, int width = kTipWidth);

// The same as markup for QToolTip: the rows as wrapTip gives them, the text
// shown as written (no markup of its own, blanks kept), and no further
// wrapping by the tooltip itself.
QString tipMarkup(const QString &text, int width = kTipWidth);

} // namespace kivo
