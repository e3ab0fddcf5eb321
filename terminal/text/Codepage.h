// The 8-bit code page of the line (Windows-1252) and how the text receive
// view draws control codes.
#pragma once

#include <QChar>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kivo {

QChar fromCp1252(uint8_t b);
// 63 ("?") for a character the code page does not have.
int toCp1252(QChar c);
QByteArray encodeCp1252(const QString &s);
// The same, for the views' byte stores.
std::string cp1252Bytes(const QString &s);
QString decodeCp1252(const char *p, size_t n);
// A text typed in a dialog (a prompt to wait for, an answer to look for) as
// the bytes the line carries, to be matched against what arrives. Empty when
// every character is in the code page, else the German reason, and bytes
// stays empty.
QString lineBytes(const QString &text, std::string &bytes);

// The short name the text receive view draws, framed, for a code that has
// no glyph of its own: the control codes but CR (drawn as nothing), DEL, and
// the five codes the code page leaves undefined (as hex). Null for the rest.
const char *controlName(uint8_t b);

} // namespace kivo
