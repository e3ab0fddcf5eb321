/*
 * Turns the library's counter array into a LineCounts, keeps the latest one and words the tooltips
 * from it. update compares each new set with the one before to notice growing errors, and it
 * measures time in calls, so it belongs in a regular poll. The tips only read what the last update
 * left behind.
 */
#include "link/LineDiagnostics.h"

#include "text/ByteWords.h"

#include <QStringList>

namespace kivo {

// result is the number of counters filled in. A negative one returns the defaults untouched; zero,
// or no array, means the device keeps no counters.
LineCounts LineCounts::fromLibrary(int32_t result, const uint32_t *counts)
{
    LineCounts c;
    if (result < 0)
        return c;
    if (result == 0 || !counts) {
        c.kind = NotKept;
        return c;
    }
    c.kind = Kept;
    // A library with fewer counters fills fewer; the rest stay 0.
    const auto at = [&](int i) { return i < result ? counts[i] : 0u; };
    c.cts = at(KIVOCOM_COUNT_CTS);
    c.dsr = at(KIVOCOM_COUNT_DSR);
    c.ri = at(KIVOCOM_COUNT_RI);
    c.dcd = at(KIVOCOM_COUNT_DCD);
    c.rx = at(KIVOCOM_COUNT_RX);
    c.tx = at(KIVOCOM_COUNT_TX);
    c.frame = at(KIVOCOM_COUNT_FRAME);
    c.parity = at(KIVOCOM_COUNT_PARITY);
    c.overrun = at(KIVOCOM_COUNT_OVERRUN);
    c.bufOverrun = at(KIVOCOM_COUNT_BUF_OVERRUN);
    c.brk = at(KIVOCOM_COUNT_BREAK);
    return c;
}

void LineDiagnostics::update(const LineCounts &now)
{
    // Counts start again at each Open: a count that fell belongs to a new
    // port, whose errors all came after its own start.
    LineCounts before = now_;
    // Example: 5 frame errors before and 2 now. Compared directly, 2 > 5 would hide them; with
    // before set back to its defaults, 2 > 0 shows them as new. The same happens at the first
    // counts after a time without any.
    if (now.kind != LineCounts::Kept || before.kind != LineCounts::Kept || now.rx < before.rx || now.tx < before.tx
        || now.frame < before.frame || now.parity < before.parity || now.brk < before.brk) {
        before = LineCounts();
        hintPolls_ = 0;
    }
    // New frame or parity errors set the countdown to its full length, and each update without new
    // ones takes one off, so the hint outlasts the last error by some polls. Without counters it
    // ends at once.
    if (now.kind != LineCounts::Kept)
        hintPolls_ = 0;
    else if (now.frame > before.frame || now.parity > before.parity)
        hintPolls_ = kHintPolls;
    else if (hintPolls_ > 0)
        --hintPolls_;
    now_ = now;
}

static QString noCounters()
{
    return QStringLiteral("Dieses Gerät führt keine Zähler.");
}

QString LineDiagnostics::lineTip(InputLine line, bool on) const
{
    static const char *const names[]
        = { "CTS (Clear To Send)", "DSR (Data Set Ready)", "RI (Ring Indicator)", "DCD (Data Carrier Detect)" };
    // This array and names are both indexed by the value of InputLine, so all three must keep the
    // same order, and a new line needs an entry in each.
    const uint32_t changes[] = { now_.cts, now_.dsr, now_.ri, now_.dcd };
    const int i = static_cast<int>(line);
    QString tip = QString::fromLatin1(names[i]) + (on ? QStringLiteral(": aktiv") : QStringLiteral(": inaktiv"));
    switch (now_.kind) {
    case LineCounts::Kept:
        return tip + QStringLiteral("\n%1 Wechsel seit dem Öffnen").arg(changes[i]);
    case LineCounts::NotKept:
        return tip + u'\n' + noCounters();
    case LineCounts::NoPort:
        break;
    }
    // Reached only without a port, as the other two kinds have returned.
    return tip + QStringLiteral("\nKein Port offen.");
}

// The reason, where there is one, comes first. Without a reason and without a port the result is
// an empty string.
QString LineDiagnostics::successTip(const QString &reason) const
{
    QStringList lines;
    if (!reason.isEmpty())
        lines << reason;
    switch (now_.kind) {
    case LineCounts::NoPort:
        break;
    case LineCounts::NotKept:
        lines << noCounters();
        break;
    case LineCounts::Kept:
        lines << QStringLiteral("Seit dem Öffnen: %1 empfangen, %2 gesendet")
                     .arg(countedBytesText(now_.rx), countedBytesText(now_.tx))
              << QStringLiteral("Rahmenfehler: %1, Paritätsfehler: %2").arg(now_.frame).arg(now_.parity)
              << QStringLiteral("Überläufe: %1 im UART, %2 im Puffer").arg(now_.overrun).arg(now_.bufOverrun)
              << QStringLiteral("Empfangene Breaks: %1").arg(now_.brk);
        // The hint depends on recent growth, not on the totals: old errors stay in the counts
        // above, but the advice goes away once they stop.
        if (errorsGrowing())
            lines << QStringLiteral("Rahmen- oder Paritätsfehler nehmen zu: Baudrate und Parität prüfen.");
        break;
    }
    return lines.join(u'\n');
}

} // namespace kivo
