#include "link/PortLink.h"

#include "KIVOCOMdec.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdint>

namespace kivo {

namespace {

constexpr size_t kPiece = size_t(64) * 1024;
// One take works this long at most before the event loop has its turn, so
// a flood never holds up painting, keys or the indicators' tick.
constexpr qint64 kTakeSliceMs = 50;
// While the line is fast, the next take comes after about this many bytes
// instead of at the next tick: well inside what the library's reader holds,
// so it never stops for room, and at most one extra paint per MB.
constexpr double kTakeEvery = 1e6;

} // namespace

PortLink::PortLink(int tickMs, QObject *parent) : QObject(parent), again_(new QTimer(this)), tickMs_(tickMs)
{
    again_->setObjectName(QStringLiteral("takeAgain"));
    again_->setSingleShot(true);
    again_->setTimerType(Qt::PreciseTimer);
    connect(again_, &QTimer::timeout, this, &PortLink::take);
    sinceTake_.start();
}

void PortLink::addListener(LinkListener *listener)
{
    listeners_.push_back(listener);
}

void PortLink::take()
{
    bool more = false;
    const size_t taken = takePieces(SIZE_MAX, true, more);
    takeAgain(taken, more);
}

size_t PortLink::takeUpTo(size_t n)
{
    bool more = false;
    return takePieces(n, false, more);
}

size_t PortLink::takePieces(size_t most, bool sliced, bool &more)
{
    // What waits, taken in pieces of a fixed size: each piece goes to every
    // listener in turn, so a burst needs no buffer as large as itself.
    QElapsedTimer slice;
    slice.start();
    size_t taken = 0;
    piece_.resize(kPiece);
    while (taken < most) {
        const size_t want = std::min(kPiece, most - taken);
        if (!reserve(want))
            break; // no memory for more: the bytes wait in the library
        const size_t got = READBYTES(piece_.data(), uint32_t(want));
        if (got == 0)
            break;
        taken += got;
        if (!hand(got))
            break;
        if (sliced && slice.elapsed() >= kTakeSliceMs) {
            more = INBUFFER() != 0;
            break;
        }
    }
    return taken;
}

bool PortLink::reserve(size_t n)
{
    return std::all_of(listeners_.begin(), listeners_.end(), [n](LinkListener *l) { return l->reserve(n); });
}

// Every listener gets the piece, also after one of them could not keep it.
bool PortLink::hand(size_t n)
{
    bool go = true;
    for (LinkListener *l : listeners_)
        go = l->received(piece_.data(), n) && go;
    return go;
}

// The tick stays the clock of an idle or slow line; a fast one is taken
// more often, at about the pace it brings kTakeEvery bytes.
void PortLink::takeAgain(size_t taken, bool more)
{
    const qint64 ns = std::max<qint64>(sinceTake_.nsecsElapsed(), 1);
    sinceTake_.start();
    if (more) {
        again_->start(0);
        return;
    }
    const double ms = taken == 0 ? 1e9 : kTakeEvery / (double(taken) * 1e9 / double(ns)) * 1000;
    if (ms < double(tickMs_))
        again_->start(int(ms));
    else
        again_->stop();
}

void PortLink::stop()
{
    again_->stop();
}

bool PortLink::send(int32_t value)
{
    // A port that is not open (never, or no more: the device went away)
    // took nothing, so the listeners are not told of the byte.
    SENDBYTE(value);
    if (COMSTATE() != KIVOCOM_OPEN)
        return false;
    const auto b = static_cast<uint8_t>(value);
    for (LinkListener *l : listeners_)
        l->sent(&b, 1);
    return true;
}

int32_t PortLink::sendTaken(int32_t value)
{
    const int32_t taken = SENDTAKEN(value);
    if (taken == KIVOCOM_NOT_TAKEN)
        return taken;
    const auto b = static_cast<uint8_t>(value);
    for (LinkListener *l : listeners_)
        l->sent(&b, 1);
    return taken;
}

int32_t PortLink::pace(kivocom_pace &p)
{
    return COMPACE(&p);
}

void PortLink::left(uint8_t value)
{
    for (LinkListener *l : listeners_)
        l->sent(&value, 1);
}

int32_t PortLink::state() const
{
    return COMSTATE();
}

QString PortLink::reason() const
{
    return QString::fromUtf8(COMREASON());
}

} // namespace kivo
