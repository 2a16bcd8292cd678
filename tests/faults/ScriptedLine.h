#pragma once
// A gateway on 127.0.0.1 with a device behind it that is scripted frame by
// frame: each copy of each frame is answered after a chosen time, answered
// twice, refused or lost. The gateway may greet a new client with bytes of
// its own (a byte the line carried before, a banner), trickle noise with no
// device behind it, or let several clients share the bus, copying every
// answer to all of them. The device keeps the blocks it acknowledged, as a
// device writes them to flash, so that a test can compare what it holds
// with what was sent.

#include "protocol/FrameReader.h"
#include "protocol/OrvaneUtils.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

class ScriptedLine : public QObject {
public:
    enum class Act { Answer, Twice, Refuse, Lose };
    struct Step {
        Act act = Act::Answer;
        int afterMs = -1;   // -1: answerMs
    };

    explicit ScriptedLine(FrameFormat format) : m_format(format)
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        m_noise.setInterval(2);
        QObject::connect(&m_noise, &QTimer::timeout, this, [this] {
            writeToAll(QByteArray(1, char(m_random.bounded(256))));
        });
    }

    // How long the device takes to answer a frame it received.
    int answerMs = 5;
    // The BCC panel the device is; frames to other panels go unanswered.
    int panel = 1;
    // The program's own CRC16 address, where answers go.
    int programGroup = 0;
    int programId = 1;
    // Bytes each new client gets on connecting.
    QByteArray greeting;
    // Frames from every client reach the device; answers go to every client.
    bool shared = false;

    // What the device does with `copy` (1, 2, ...) of frame `number`.
    void script(int number, int copy, Step step) { m_script.insert(key(number, copy), step); }
    // No device: one random byte every 2 ms to every client.
    void trickleNoise() { m_noise.start(); }

    quint16 port() const { return m_server.serverPort(); }
    int framesReceived() const { return m_framesReceived; }
    int copiesOf(int number) const { return m_copies.value(number); }
    // The blocks the device acknowledged, 1 to the count of the last start
    // frame it acknowledged, one after another; a block it lacks is missing.
    QByteArray image() const
    {
        QByteArray out;
        for (int k = 1; k <= m_count; ++k)
            out += m_stored.value(k);
        return out;
    }
    bool holdsEveryBlock() const
    {
        if (m_count == 0)
            return false;
        for (int k = 1; k <= m_count; ++k) {
            if (!m_stored.contains(k))
                return false;
        }
        return true;
    }

private:
    static qint64 key(int number, int copy) { return qint64(number) << 32 | quint32(copy); }

    void accept()
    {
        while (QTcpSocket* s = m_server.nextPendingConnection()) {
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            m_clients << s;
            if (!greeting.isEmpty())
                s->write(greeting);
            QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { readFrames(s); });
        }
    }

    void readFrames(QTcpSocket* from)
    {
        QByteArray& buffer = m_buffers[from];
        buffer += from->readAll();
        if (m_noise.isActive())
            return;   // nobody is there to read them
        while (true) {
            const FrameReader::Result r = FrameReader::read(buffer, m_format);
            buffer.remove(0, r.consumed);
            if (!r.frame)
                break;
            react(from, *r.frame);
        }
    }

    void react(QTcpSocket* from, const FrameReader::Frame& frame)
    {
        ++m_framesReceived;
        if (!frame.ok() || (m_format == FrameFormat::Bcc && frame.panel != panel))
            return;   // not for this device
        const int copy = ++m_copies[frame.number];
        const Step step = m_script.value(key(frame.number, copy), Step{});
        if (step.act == Act::Lose)
            return;
        const bool accept = step.act != Act::Refuse;
        if (accept) {
            if (frame.number == 0)
                m_count = frame.count;
            else
                m_stored.insert(frame.number, frame.data);
        }
        QByteArray reply = answer(frame, accept);
        if (step.act == Act::Twice)
            reply += reply;
        QPointer<QTcpSocket> to(from);
        QTimer::singleShot(step.afterMs < 0 ? answerMs : step.afterMs, Qt::PreciseTimer, this, [this, to, reply] {
            if (shared)
                writeToAll(reply);
            else if (to && to->state() == QAbstractSocket::ConnectedState)
                to->write(reply);
        });
    }

    QByteArray answer(const FrameReader::Frame& frame, bool accept) const
    {
        const QByteArray data(1, accept ? OrvaneUtils::ACK : OrvaneUtils::NAK);
        if (m_format == FrameFormat::Bcc)
            return data;
        return OrvaneUtils::CreateFrameCrc(frame.dstClass, frame.dstGroup, frame.dstId, OrvaneUtils::ComputerClass,
                                           quint8(programGroup), quint8(programId), frame.command, frame.number,
                                           frame.count, data);
    }

    void writeToAll(const QByteArray& bytes)
    {
        for (QTcpSocket* s : std::as_const(m_clients)) {
            if (s->state() == QAbstractSocket::ConnectedState)
                s->write(bytes);
        }
    }

    FrameFormat m_format;
    QTcpServer m_server;
    QList<QTcpSocket*> m_clients;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QHash<qint64, Step> m_script;
    QHash<int, int> m_copies;
    QMap<int, QByteArray> m_stored;
    int m_count = 0;
    int m_framesReceived = 0;
    QTimer m_noise;
    QRandomGenerator m_random{20270102};
};
