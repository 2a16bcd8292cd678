#pragma once
// The simulated field device: reads frames off the line, ignores those for
// other addresses as a device on a shared bus does, refuses damaged ones,
// answers the rest as planned and rebuilds the firmware image.
// Knows nothing of the link; the caller feeds bytes and sends the answers.

#include "protocol/FrameReader.h"
#include "tools/devsim/AnswerPlan.h"
#include "tools/devsim/ImageAssembler.h"

#include <QByteArray>
#include <QObject>
#include <cstdint>

struct DeviceAddress {
    std::uint8_t panel = 1;      // BCC
    std::uint8_t cls = 0xAA;     // CRC16: class, group and id
    std::uint8_t group = 0;
    std::uint8_t id = 1;
};

class SimDevice : public QObject {
    Q_OBJECT
public:
    SimDevice(FrameReader::Format format, DeviceAddress address, AnswerPlan plan,
              int expectedBlocks = 0, QObject* parent = nullptr);

    // Bytes from the line, in any pieces.
    void receive(const QByteArray& bytes);
    // A new connection: a half-received frame of the old one is dropped.
    void dropPartialFrame();

signals:
    void report(const QString& line);
    void answer(const QByteArray& bytes);
    void imageComplete(const ImageSummary& summary);

private:
    void handle(const FrameReader::Frame& frame);
    bool addressedToMe(const FrameReader::Frame& frame) const;
    bool isStartFrame(const FrameReader::Frame& frame) const;
    QByteArray answerBytes(const FrameReader::Frame& frame, char value) const;
    void sendAnswer(const FrameReader::Frame& frame, char value);
    void finishImage();

    FrameReader::Format m_format;
    DeviceAddress m_address;
    AnswerPlan m_plan;
    ImageAssembler m_image;
    QByteArray m_buffer;
    int m_refused = 0;       // since the last summary
};
