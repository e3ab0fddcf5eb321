// The one object that owns the port for the window: the take of what the
// library received, the one path a byte takes to the line, and the
// listeners both go to, in the order they registered.
#pragma once

#include "link/LinkListener.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

class QTimer;
struct kivocom_pace;

namespace kivo {

class PortLink : public QObject {
    Q_OBJECT

public:
    // tickMs: the interval of the window's poll; a fast line is taken
    // between its ticks.
    PortLink(int tickMs, QObject *parent);

    // For as long as the link lives.
    void addListener(LinkListener *listener);

    // Hands the bytes waiting in the library to the listeners: all of them,
    // or as many as a slice of work takes, the rest soon after.
    void take();
    // At most n of what waits, to the listeners, and nothing more (a sender
    // that puts what came between the bytes that left, in their order).
    // Returns how many.
    size_t takeUpTo(size_t n);
    // No take until the next one asked for (the port is closed).
    void stop();
    // One byte to the line, then to the listeners; false (and nothing told)
    // when the port is not open or went away while sending.
    bool send(int32_t value);
    // The same, for a sender that must know whether the byte left: what
    // SENDTAKEN answered; the listeners hear only of a byte taken.
    int32_t sendTaken(int32_t value);

    // The paced upload's call (COMPACE), and a byte it says left, for the listeners.
    int32_t pace(kivocom_pace &p);
    void left(uint8_t value);

    int32_t state() const;
    QString reason() const;

private:
    // At most `most` bytes; `sliced`: no longer than a slice of work, and
    // `more` then says whether bytes are left.
    size_t takePieces(size_t most, bool sliced, bool &more);
    bool reserve(size_t n);
    bool hand(size_t n);
    void takeAgain(size_t taken, bool more);

    std::vector<LinkListener *> listeners_;
    std::vector<uint8_t> piece_;
    QTimer *again_; // the next take before the tick, while the line is fast
    QElapsedTimer sinceTake_;
    int tickMs_;
};

} // namespace kivo
