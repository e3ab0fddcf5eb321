/*
 * Holds the text and decimal receive views to a common memory limit. restart() works the limit out
 * and clears the counters, reserve() asks both views for room and notes a failure, and keep()
 * drops lines from the front once the limit is passed. tip() puts the dropped lines and the
 * shortage into words for the user.
 */
#include "ReceiveBudget.h"

#include "CompactMemo.h"
#include "DecimalMemo.h"
#include "MemoryLimits.h"

#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <new>

namespace kivo {

// A zero argument sets no bound. With 8 GiB physical and 0 for the address space, the result is 2
// GiB or kCeiling, whichever is smaller.
uint64_t ReceiveBudget::fromLimits(uint64_t physical, uint64_t addressSpace)
{
    uint64_t b = kCeiling;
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

bool ReceiveBudget::reserve(CompactMemo &text, DecimalMemo &bin, size_t n)
{
    try {
        text.reserveFor(n);
        bin.reserveFor(n);
    } catch (const std::bad_alloc &) {
        // Stays set until a later call succeeds or restart() clears it.
        short_ = true;
        return false;
    }
    short_ = false;
    return true;
}

void ReceiveBudget::keep(CompactMemo &text, int &textLine, DecimalMemo &bin, int &binLine)
{
    const uint64_t limit = budget();
    uint64_t held = text.memoryHeld() + bin.memoryHeld();
    if (held <= limit)
        return;
    // Going an eighth below the limit leaves room to grow before the next drop: a limit of 800 MiB
    // is cut back to 700.
    const uint64_t target = limit - limit / 8;
    // Each view gives up the same share of what it holds; a second round
    // when its lines were not alike.
    for (int round = 0; round < 8 && held > target; ++round) {
        // With 840 held and a target of 700, the share is 140 / 840, so each view gives up a sixth
        // of its bytes.
        const double share = double(held - target) / double(held);
        const LineStore &t = text.store();
        const DecimalLines &b = bin.store();
        // The current line must survive, since the caller goes on using its number; without a
        // valid one the last line is kept.
        const int textKeep = t.has(textLine) ? textLine : t.lineCount() - 1;
        const int binKeep = b.has(binLine) ? binLine : b.lineCount() - 1;
        // Whole lines, up to the one that holds the last byte of the share.
        const auto textPart = size_t(share * double(t.size()));
        const auto binPart = size_t(share * double(b.bytesHeld()));
        const int textGo = std::min(textKeep, textPart ? t.lineOf(textPart - 1) + 1 : 0);
        const int binGo = std::min(binKeep, binPart ? b.lineOfValue(binPart - 1) + 1 : 0);
        if (textGo <= 0 && binGo <= 0)
            break; // what is left is the current lines
        if (textGo > 0) {
            text.dropFrontLines(textGo);
            // The remaining lines are renumbered from 0, so the caller's number moves with them.
            // One that named no line still names none.
            textLine -= textGo;
            dropped_ += uint64_t(textGo);
        }
        if (binGo > 0) {
            bin.dropFrontLines(binGo);
            binLine -= binGo;
        }
        held = text.memoryHeld() + bin.memoryHeld();
    }
}

QString ReceiveBudget::tip() const
{
    QStringList lines;
    const QLocale here;
    if (dropped_ > 0) {
        const QString size = here.formattedDataSize(qint64(budget()), 0, QLocale::DataSizeIecFormat);
        const QString head = QStringLiteral("Speichergrenze der Empfangsansichten (%1): ").arg(size);
        lines << head
                + (dropped_ == 1 ? QStringLiteral("seit dem Öffnen 1 Zeile vom Anfang verworfen")
                                 : QStringLiteral("seit dem Öffnen %1 Zeilen vom Anfang verworfen")
                                       .arg(here.toString(qulonglong(dropped_))));
    }
    if (short_)
        lines << QStringLiteral("Kein Speicher mehr frei: der Empfang hält an, die Bytes warten in der "
                                "Schnittstelle, bis wieder Platz ist (etwa nach „Alle Memos löschen“)");
    // With nothing dropped and no shortage the list is empty, and so is the tip.
    return lines.join(QLatin1Char('\n'));
}

} // namespace kivo
