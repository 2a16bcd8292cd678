#include "tools/devsim/SimBus.h"

#include "tools/common/ToolOptions.h"

SimBus::SimBus(FrameFormat format, QObject* parent) : QObject(parent), m_format(format)
{
}

void SimBus::attach(SimDevice* device)
{
    m_devices << device;
}

void SimBus::receive(const QByteArray& bytes)
{
    m_buffer += bytes;
    for (;;) {
        const FrameReader::Result r = FrameReader::read(m_buffer, m_format);
        // The consumed bytes go before the test for a frame, so skipped bytes are not reported
        // again on the next call.
        if (r.skipped > 0)
            emit report(QStringLiteral("skipped %1 bytes before a frame start").arg(r.skipped));
        m_buffer.remove(0, r.consumed);
        // The rest of an unfinished frame stays in the buffer for the next call.
        if (!r.frame)
            return;
        dispatch(*r.frame);
    }
}

void SimBus::dropPartialFrame()
{
    m_buffer.clear();
}

QString SimBus::describe(const FrameReader::Frame& f, bool start) const
{
    QString text = QStringLiteral("frame %1 number=%2 count=%3 length=%4 check=%5")
                       .arg(start ? QLatin1String("start") : QLatin1String("block"))
                       .arg(f.number)
                       .arg(f.count)
                       .arg(f.data.size())
                       .arg(f.checkOk && f.lengthOk ? QLatin1String("ok") : QLatin1String("bad"));
    if (!f.etxOk)
        text += QStringLiteral(" etx=bad");
    return text;
}

void SimBus::dispatch(const FrameReader::Frame& f)
{
    for (SimDevice* d : std::as_const(m_devices)) {
        if (d->addressedToMe(f)) {
            const bool start = d->isStartFrame(f);
            d->handle(f, start, describe(f, start));
            return;
        }
    }
    // Nobody here: every device keeps quiet. Whether it was a start frame
    // only a device's running image could tell; the first device's view is as good.
    const bool start = !m_devices.isEmpty() && m_devices.first()->isStartFrame(f);
    QString text = describe(f, start);
    text += m_format == FrameFormat::Bcc
                ? QStringLiteral(" ignored (panel %1)").arg(f.panel)
                : QStringLiteral(" ignored (to %1 %2 %3)")
                      .arg(ToolOptions::hexByte(f.dstClass)).arg(f.dstGroup).arg(f.dstId);
    emit report(text);
}
