// The 8-bit code page of the line (Windows-1252) and how the text receive
// view draws control codes.
#pragma once

#include <QChar>
#include <QString>
#include <cstdint>

namespace kivo {

QChar fromCp1252(uint8_t b);
// 63 ("?") for a character the code page does not have.
int toCp1252(QChar c);
QByteArray encodeCp1252(const QString &s);

// How the text receive view draws a code: CR as nothing, other control codes
// as their control pictures, the rest as the code page says.
QChar displayChar(uint8_t b);

} // namespace kivo
