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

// What the text receive view stores for a received code: CR as a character
// that draws nothing, other control codes as their control pictures.
QChar displayChar(uint8_t b);
// The same for all 256 codes, for loops over many bytes.
const QChar *displayChars();
// Back from a stored character to its code-form character.
QChar codeChar(QChar shown);
QString toDisplay(const QString &codeForm);
QString fromDisplay(const QString &shown);

} // namespace kivo
