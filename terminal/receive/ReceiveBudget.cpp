/*
 * Sets the budget from the machine's limits, turns a share of bytes to give up into whole lines
 * from the front, and words the status tooltip. In keep, text lines go by share; decimal lines go
 * by the received position where the remaining text starts, or by share when no text line can go.
 */
#include "receive/ReceiveBudget.h"

#include "platform/MemoryLimits.h"
#include "text/ByteWords.h"

#include <QLocale>
#include <QStringList>
#include <algorithm>

namespace kivo {

uint64_t ReceiveBudget::fromLimits(uint64_t physical, uint64_t addressSpace)
{
    uint64_t b = kCeiling;
    // A zero limit is skipped: 4 GiB of memory alone gives 1 GiB, while 16 GiB would give 4 and
    // stays at the ceiling.
    if (physical)
        b = std::min(b, physical / 4);
    if (addressSpace)
        b = std::min(b, addressSpace / 4);
    return b;
}

ReceiveBudget::ReceiveBudget()
{
    restart();
}

void ReceiveBudget::restart()
{
    budget_ = fromLimits(physicalMemory(), addressSpaceLimit());
    dropped_ = 0;
    short_ = false;
}

// Whole lines, up to the one that holds the last byte of the share; never
// the current line.
int ReceiveBudget::linesToDrop(const LineStore &t, int textLine, double share)
{
    const int keep = t.has(textLine) ? textLine : t.lineCount() - 1;
    const auto part = size_t(share * double(t.size()));
    // A share of 0.25 of 1000 bytes looks up byte 249 and drops its whole line; a part of 0 must
    // not reach part - 1, which would wrap.
    return std::min(keep, part ? t.lineOf(part - 1) + 1 : 0);
}

int ReceiveBudget::linesToDrop(const DecimalLines &b, int binLine, double share)
{
    const int keep = b.has(binLine) ? binLine : b.lineCount() - 1;
    const auto part = uint64_t(share * double(b.bytesHeld()));
    // Positions run on across drops, so the share is counted from the first byte still held.
    return std::min(keep, part ? b.lineOfValue(b.receivedFrom(0) + part - 1) + 1 : 0);
}

int ReceiveBudget::linesBefore(const DecimalLines &b, int binLine, uint64_t cut)
{
    const int keep = b.has(binLine) ? binLine : b.lineCount() - 1;
    return std::min(keep, cut > b.receivedFrom(0) ? b.lineOfValue(cut - 1) + 1 : 0);
}

QString ReceiveBudget::tip() const
{
    QStringList lines;
    const QLocale here;
    if (dropped_ > 0) {
        // Qt's own words below a KiB have no singular.
        const QString size = budget() < 1024 ? countedBytesText(budget())
                                             : here.formattedDataSize(qint64(budget()), 0, QLocale::DataSizeIecFormat);
        const QString head = QStringLiteral("Speichergrenze der Empfangsansichten (%1): ").arg(size);
        lines << head
                + (dropped_ == 1 ? QStringLiteral("seit dem Öffnen 1 Zeile vom Anfang verworfen")
                                 : QStringLiteral("seit dem Öffnen %1 Zeilen vom Anfang verworfen")
                                       .arg(here.toString(qulonglong(dropped_))));
    }
    if (short_)
        lines << QStringLiteral("Kein Speicher mehr frei: der Empfang hält an, die Bytes warten in der "
                                "Schnittstelle, bis wieder Platz ist (etwa nach „Alle Memos löschen“)");
    return lines.join(QLatin1Char('\n'));
}

} // namespace kivo
