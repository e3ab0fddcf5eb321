// A text view that stays quick with one very long line in it.
#pragma once

#include <QPlainTextEdit>

namespace kivo {

// Lines longer than this wrap at any character, not only at a blank.
constexpr int kLongLine = 1000;

// Qt lays out a wrapped line anew at every key, and a word longer than a row
// (digits typed without end) costs it time in the square of the word's
// length. While some line of the view is longer than kLongLine the view wraps
// at any character, which costs time in proportion; lines up to that length
// wrap as before (at a blank, at a character only for a word longer than the
// row). Only the drawing changes: the text and its lines stay as they are.
void wrapLongLinesAnywhere(QPlainTextEdit *view);

} // namespace kivo
