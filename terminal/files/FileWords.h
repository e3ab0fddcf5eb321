// Why a file could not be opened, read or written, in German: the program's
// own words for the C library's error numbers (Qt's own words are English).
// Safe from any thread (the session log's writer words its errors too).
#pragma once

#include <QString>

namespace kivo {

// The words for an errno value; "Systemfehler N" where there are none.
QString errnoWords(int err);

// The words for a failed file call: its errno where the call left one,
// else what Qt's QFileDevice::FileError says.
QString fileErrorWords(int err, int qtFileError);

} // namespace kivo
