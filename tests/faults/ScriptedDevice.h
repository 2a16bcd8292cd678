#pragma once
// The far side of a link, scripted for fault tests: it reads the program's
// frames, accepts the first few, and then misbehaves in one chosen way:
// it goes away, falls silent, or streams garbage for a while. It works on any
// QIODevice: a TCP connection accepted by GatewayServer, or the device end of
// a pseudo-terminal pair.

#include "protocol/FrameReader.h"
#include "protocol/OrvaneUtils.h"
#include "tests/support/TcpReset.h"

#include <QElapsedTimer>
#include <QIODevice>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>


class ScriptedDevice : public QObject {
public:
    enum class Then { Answer, GoAway, Silence, Garbage };

    // The first `accepted` frames are answered with ACK; the next one starts `then`.
    ScriptedDevice(FrameFormat format, int accepted, Then then)
        : m_format(format), m_accepted(accepted), m_then(then)
    {
        m_garbageTimer.setInterval(GarbageTickMs);
        QObject::connect(&m_garbageTimer, &QTimer::timeout, this, [this] { streamGarbage(); });
    }

    // How the device goes away (closing a connection, stopping socat).
    std::function<void()> goAway;
    // Garbage: for how long, and how much per tick of 5 ms (the bytes a gateway
    // passes on from a noisy line are few; a flood is as much as the program reads).
    int garbageMs = 1000;
    int garbagePerTick = 64;
    // The device's address, for CRC16 answers: to the program's own group and id.
    int programGroup = 0;
    int programId = 1;

    void attach(QIODevice* io)
    {
        m_io = io;
        QObject::connect(io, &QIODevice::readyRead, this, [this] { readFrames(); });
        readFrames();
    }

    int frames() const { return int(m_frames.size()); }
    const QList<FrameReader::Frame>& received() const { return m_frames; }
    bool misbehaving() const { return m_started; }
    bool garbageEnded() const { return m_garbageEnded; }
    qint64 garbageSent() const { return m_garbageSent; }

private:
    static constexpr int GarbageTickMs = 5;

    void readFrames()
    {
        if (!m_io || !m_io->isOpen())
            return;
        m_buffer += m_io->readAll();
        while (true) {
            const FrameReader::Result r = FrameReader::read(m_buffer, m_format);
            m_buffer.remove(0, r.consumed);
            if (!r.frame)
                break;
            m_frames << *r.frame;
            react(*r.frame);
        }
    }

    void react(const FrameReader::Frame& frame)
    {
        if (m_started)
            return;
        if (frames() <= m_accepted || m_then == Then::Answer) {
            m_io->write(ack(frame));
            return;
        }
        m_started = true;
        switch (m_then) {
        case Then::GoAway:
            goAway();
            break;
        case Then::Garbage:
            m_garbageClock.start();
            m_garbageTimer.start();
            break;
        case Then::Silence:
        case Then::Answer:
            break;
        }
    }

    QByteArray ack(const FrameReader::Frame& frame) const
    {
        const QByteArray accept(1, OrvaneUtils::ACK);
        if (m_format == FrameFormat::Bcc)
            return accept;
        return OrvaneUtils::CreateFrameCrc(frame.dstClass, frame.dstGroup, frame.dstId,
                                           OrvaneUtils::ComputerClass, quint8(programGroup),
                                           quint8(programId), frame.command, frame.number,
                                           frame.count, accept);
    }

    void streamGarbage()
    {
        if (m_garbageClock.elapsed() >= garbageMs || !m_io->isOpen()) {
            m_garbageTimer.stop();
            m_garbageEnded = true;
            return;
        }
        // Only as fast as the program takes it: the test's own send buffer
        // must not be what grows.
        if (m_io->bytesToWrite() > 64 * 1024)
            return;
        QByteArray chunk(garbagePerTick, Qt::Uninitialized);
        for (char& c : chunk) {
            c = char(m_random.bounded(256));
            // A one-byte BCC answer of ACK would be an acceptance, not garbage.
            if (m_format == FrameFormat::Bcc && c == OrvaneUtils::ACK)
                c = OrvaneUtils::NAK;
        }
        m_garbageSent += m_io->write(chunk);
    }

    FrameFormat m_format;
    int m_accepted;
    Then m_then;
    QIODevice* m_io = nullptr;
    QByteArray m_buffer;
    QList<FrameReader::Frame> m_frames;
    bool m_started = false;
    QTimer m_garbageTimer;
    QElapsedTimer m_garbageClock;
    QRandomGenerator m_random{20240611};
    bool m_garbageEnded = false;
    qint64 m_garbageSent = 0;
};

// A serial-to-network gateway on 127.0.0.1 with a scripted device behind it.
// It goes away with an orderly close, or by resetting the connection.
class GatewayServer {
public:
    enum class Leaving { Close, Reset };

    explicit GatewayServer(ScriptedDevice& device, Leaving leaving = Leaving::Close) : m_device(device)
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                ++m_connections;
                if (m_connection)
                    continue;   // a gateway serves one client
                m_connection = s;
                m_device.attach(s);
            }
        });
        m_device.goAway = [this, leaving] {
            if (!m_connection)
                return;
            if (leaving == Leaving::Close) {
                m_connection->disconnectFromHost();
                return;
            }
            // A zero linger time makes the close a reset (RST), as a gateway
            // that reboots or drops its client does.
            ResetOnClose(*m_connection);
            m_connection->abort();
        };
    }

    bool listening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    int connections() const { return m_connections; }

private:
    ScriptedDevice& m_device;
    QTcpServer m_server;
    QTcpSocket* m_connection = nullptr;
    int m_connections = 0;
};
