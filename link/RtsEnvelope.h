#pragma once
// The RS-485 envelope around every serial frame: the bus driver (RTS) goes on
// a lead time before the first byte and stays on a hold time after the last
// bit has left the line, so the device hears the whole frame and the bus is
// free for its answer afterwards.
//
// Both times are the one RTS time, read at the moment of use (below 1 ms
// reads as 1 ms). They are sleeps of the calling (UI) thread on purpose:
// nothing else may happen on the bus side while the driver settles.

#include <QByteArray>
#include <QObject>

#include <functional>

class TComPort;

class RtsEnvelope : public QObject {
    Q_OBJECT
public:
    RtsEnvelope(TComPort& port, std::function<int()> rtsMs, QObject* parent = nullptr);

    // RTS on, lead time, then the frame (TComPort::Write; its ELinkError
    // passes through).
    void write(const QByteArray& frame);

public slots:
    // Connected to TComPort::OnTxEmpty, or called from its handler: hold
    // time, then RTS off.
    void txEmpty();

private:
    void sleepRtsTime() const;

    TComPort& m_port;
    std::function<int()> m_rtsMs;
};
