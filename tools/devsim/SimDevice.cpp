#include "tools/devsim/SimDevice.h"

#include "protocol/OrvaneUtils.h"

using namespace OrvaneUtils;

namespace {

QString hexByte(std::uint8_t value)
{
    return QStringLiteral("0x") + QString::number(value, 16).rightJustified(2, u'0').toUpper();
}

} // namespace

SimDevice::SimDevice(FrameFormat format, DeviceAddress address, AnswerPlan plan,
                     int expectedBlocks, QString label, QObject* parent)
    : QObject(parent), m_format(format), m_address(address), m_plan(std::move(plan)),
      m_image(expectedBlocks), m_label(std::move(label))
{
}

bool SimDevice::addressedToMe(const FrameReader::Frame& f) const
{
    if (m_format == FrameFormat::Bcc)
        return f.panel == m_address.panel;
    return f.dstClass == m_address.cls && f.dstGroup == m_address.group && f.dstId == m_address.id;
}

bool SimDevice::isStartFrame(const FrameReader::Frame& f) const
{
    if (f.number != 0 || f.data != StartData)
        return false;
    // Block 256, 512, ... also goes as number 0: with two-byte blocks its data
    // could read 02 55 too, and only the running image tells them apart.
    const int last = m_image.lastIndex();
    const bool blockZeroDue = last > 0 && m_image.blockSize() == 2
                              && ((last + 1) % 256 == 0 || last % 256 == 0);
    return !blockZeroDue;
}

// Answers go back to the sender's address, from the device's own. The sender
// reads neither the frame number nor the count of an answer, and takes every
// SOH STX pair as the start of a new answer: echoing, say, block 1 of 2 would
// put such a pair inside the answer, so both go as 0.
QByteArray SimDevice::answerBytes(const FrameReader::Frame& f, char value) const
{
    if (m_format == FrameFormat::Bcc)
        return QByteArray(1, value);
    return CreateFrameCrc(m_address.cls, m_address.group, m_address.id, f.srcClass, f.srcGroup,
                          f.srcId, f.command, 0, 0, QByteArray(1, value));
}

void SimDevice::sendAnswer(const FrameReader::Frame& f, char value)
{
    const QByteArray bytes = answerBytes(f, value);
    // The CRC bytes come after the ETX at which the sender decides.
    const QByteArray decided = m_format == FrameFormat::Crc16 ? bytes.chopped(2) : bytes;
    if (decided.indexOf(QByteArrayView("\x01\x02", 2), 1) > 0)
        emit report(m_label + QStringLiteral("note: this answer holds the bytes 01 02 after its start;"
                                   " a sender restarts its answer there and will not accept it"));
    emit answer(bytes);
}

void SimDevice::handle(const FrameReader::Frame& f, bool start, QString text)
{
    text.prepend(m_label);
    if (!f.ok()) {
        ++m_refused;
        emit report(text + QStringLiteral(" answer=nak"));
        sendAnswer(f, NAK);
        return;
    }
    if (std::uint8_t(f.command) != std::uint8_t(FirmwareCommand)) {
        emit report(text + QStringLiteral(" ignored (command %1)").arg(hexByte(f.command)));
        return;
    }

    const Answer a = m_plan.next();
    bool last = false;
    int index = 0;
    if (a == Answer::Nak) {
        ++m_refused;
    } else if (start) {
        last = m_image.start(f.count);
    } else {
        index = m_image.indexFor(f.number);
        last = m_image.store(index, f.count, f.data);
    }
    if (index != 0 && index != f.number)
        text += QStringLiteral(" block=%1").arg(index);
    emit report(text + QStringLiteral(" answer=") + AnswerPlan::name(a));
    if (a != Answer::None)
        sendAnswer(f, a == Answer::Ack ? ACK : NAK);
    if (last)
        finishImage();
}

void SimDevice::finishImage()
{
    const ImageSummary s = m_image.summary(m_refused);
    m_refused = 0;
    ++m_images;
    emit result(m_label + s.line());
    emit imageComplete(s);
}
