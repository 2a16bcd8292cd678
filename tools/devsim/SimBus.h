#pragma once
// The devices on one link, as on an RS-485 bus: every device sees every
// frame, only the one addressed answers, and a frame for nobody here goes
// unanswered. The bus reads the frames off the line once and hands each to
// its device.

#include "protocol/FrameReader.h"
#include "tools/devsim/SimDevice.h"

#include <QByteArray>
#include <QList>
#include <QObject>

class SimBus : public QObject {
    Q_OBJECT
public:
    explicit SimBus(FrameFormat format, QObject* parent = nullptr);

    // The bus does not own its devices.
    void attach(SimDevice* device);

    // Bytes from the line, in any pieces.
    void receive(const QByteArray& bytes);
    // A new connection: a half-received frame of the old one is dropped.
    void dropPartialFrame();

signals:
    void report(const QString& line);

private:
    void dispatch(const FrameReader::Frame& frame);
    QString describe(const FrameReader::Frame& frame, bool start) const;

    FrameFormat m_format;
    QList<SimDevice*> m_devices;
    QByteArray m_buffer;
};
