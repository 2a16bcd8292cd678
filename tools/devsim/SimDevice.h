#pragma once
// The simulated field device: takes the frames addressed to it, refuses
// damaged ones, answers the rest as planned and rebuilds the firmware image.
// Knows nothing of the link: the bus hands it its frames and sends its answers.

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
    // `label` goes in front of every line it reports ("panel 2: "), empty
    // for a device alone on its link.
    SimDevice(FrameFormat format, DeviceAddress address, AnswerPlan plan,
              int expectedBlocks = 0, QString label = {}, QObject* parent = nullptr);

    bool addressedToMe(const FrameReader::Frame& frame) const;
    // A frame addressed to this device. `text` describes it ("frame block
    // number=1 ..."); the device adds what it did.
    void handle(const FrameReader::Frame& frame, bool start, QString text);
    // Whether a frame is a start frame, given this device's running image.
    bool isStartFrame(const FrameReader::Frame& frame) const;

    const DeviceAddress& address() const { return m_address; }
    const QString& label() const { return m_label; }
    int imagesReceived() const { return m_images; }

signals:
    // What the device did with a frame.
    void report(const QString& line);
    // The summary of each whole image received, the device's result.
    void result(const QString& line);
    void answer(const QByteArray& bytes);
    void imageComplete(const ImageSummary& summary);

private:
    QByteArray answerBytes(const FrameReader::Frame& frame, char value) const;
    void sendAnswer(const FrameReader::Frame& frame, char value);
    void finishImage();

    FrameFormat m_format;
    DeviceAddress m_address;
    AnswerPlan m_plan;
    ImageAssembler m_image;
    QString m_label;
    int m_refused = 0;       // since the last summary
    int m_images = 0;        // whole images received
};
