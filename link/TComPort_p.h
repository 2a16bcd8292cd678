#pragma once
// TComPort's inner working, shared by TComPort.cpp and its Linux/Windows
// halves (TComPort_unix.cpp, TComPort_win.cpp).

#include "link/LineDrain.h"
#include "link/TComPort.h"
#include "link/WireClock.h"

#include <QSerialPort>
#include <QTimer>

#include <functional>
#include <memory>

// The line errors the driver has seen since they were last taken, as
// TComPort::LineError bits. The first take after an opening names none: the
// counts so far are someone else's. Linux counts them (the fields below);
// Windows keeps the flags itself until they are taken.
class LineErrorCounts {
public:
    void forget() { m_known = false; }
    int take(QSerialPort& port);

private:
    bool m_known = false;
    int m_frame = 0, m_overrun = 0, m_parity = 0, m_break = 0, m_bufferOverrun = 0;
};

namespace TComPortSystem {
// The name given to the serial library for a port box name.
QString systemLocation(const QString& portName);
// The device behind the open port is gone.
bool lineHungUp(const QSerialPort& port);
// Written, not yet on the line; 0 where the driver does not tell.
int bytesInDriver(const QSerialPort& port);
} // namespace TComPortSystem

struct TComPort::Private {
    explicit Private(std::function<void(std::uint64_t session)> drained)
        : drain(std::make_unique<LineDrain>(std::move(drained))) {}

    QSerialPort port;
    WireClock wire;     // each opening is a session
    QTimer wireTimer;   // the oldest drained write's wire time
    bool quiet = false; // errors expected now: modem lines on a pty, closing a lost device
    LineErrorCounts lineErrors;

    // Events held back while a handler runs, delivered after it returns.
    bool delivering = false;
    bool readDuringDelivery = false;
    int heldTxEmpty = 0;
    int heldErrors = 0;
    bool heldReceive = false;

    std::unique_ptr<LineDrain> drain;   // its thread posts to the port
};
