// What a screen reader sees of the two receive views: a text with its lines,
// caret and selection (the decimal view's read-only, without either), told of
// every change of the text view.
#pragma once

#include <cstddef>
#include <string>

class CompactMemo;

namespace kivo {

// Makes the views' accessible interfaces known to Qt; once is enough.
void installMemoAccessibility();
// Whether changes are worth working out for a screen reader: one listens.
bool screenReaderListens();
// Tells a screen reader how the text of m from `at` on changed: `before`
// was there, the view holds something else now.
void tellChange(CompactMemo *m, size_t at, const std::string &before);
// Tells a screen reader that `removed` at `at` became `inserted`.
void tellReplaced(CompactMemo *m, size_t at, const std::string &removed, const std::string &inserted);
// Tells a screen reader that `removed` went from m at `at`.
void tellRemoved(CompactMemo *m, size_t at, const std::string &removed);
// Tells a screen reader where the caret of m is, and what is selected when
// that changed (or a selection just went).
void tellCaret(CompactMemo *m, bool selectionChanged);

} // namespace kivo
