#include "tools/cli/ProgressMeter.h"

#include "platform/Console.h"

ProgressMeter::ProgressMeter(std::FILE* out, bool sharesTerminalWithLog, QObject* parent)
    : QObject(parent), m_out(out), m_enabled(Console::isTerminal(out)), m_inPlace(Console::understandsEscapes(out)),
      m_shares(sharesTerminalWithLog)
{
    m_timer.setInterval(RedrawIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_dirty)
            redraw();
    });
}

void ProgressMeter::start(int maximum)
{
    m_maximum = maximum;
    m_position = 0;
    m_bytes = 0;
    m_rate = 0;
    m_tenthShown = -1;
    m_running = m_enabled;
    if (!m_running)
        return;
    redraw();
    m_timer.start();
}

void ProgressMeter::update(int blocksDone, qint64 bytesDone, double bytesPerSecond)
{
    // A new rate alone does not count as a change, so the time left waits for the next block or
    // byte.
    if (blocksDone == m_position && bytesDone == m_bytes)
        return;
    m_position = blocksDone;
    m_bytes = bytesDone;
    m_rate = bytesPerSecond;
    m_dirty = true;
}

QString ProgressMeter::text(int position, int maximum, double bytesPerSecond, qint64 bytesLeft)
{
    constexpr int Width = 30;
    // The 64-bit product cannot overflow, and division rounds down: 3 of 7 gives 90 / 7 = 12 marks
    // and 42%. A maximum of zero shows as complete.
    const int filled = maximum > 0 ? int(qint64(Width) * position / maximum) : Width;
    const int percent = maximum > 0 ? int(qint64(100) * position / maximum) : 100;
    QString bar = QStringLiteral("[%1%2] %3% %4/%5 blocks")
                      .arg(QString(filled, u'#'), QString(Width - filled, u'.'))
                      .arg(percent, 3)
                      .arg(position)
                      .arg(maximum);
    if (bytesPerSecond <= 0)
        return bar;
    const qint64 leftSeconds = qint64(double(bytesLeft) / bytesPerSecond + 0.5);
    bar += QStringLiteral("  %1 B/s  %2:%3 left")
               .arg(qint64(bytesPerSecond + 0.5))
               .arg(leftSeconds / 60)
               .arg(leftSeconds % 60, 2, 10, QLatin1Char('0'));
    return bar;
}

void ProgressMeter::redraw()
{
    if (!m_running)
        return;
    const qint64 perBlock = m_position > 0 ? m_bytes / m_position : 0;
    const QString t = text(m_position, m_maximum, m_rate, qint64(m_maximum - m_position) * perBlock);
    m_dirty = false;
    if (!m_inPlace) {
        const int tenth = m_maximum > 0 ? int(qint64(10) * m_position / m_maximum) : 10;
        if (tenth == m_tenthShown)
            return;
        m_tenthShown = tenth;
        Console::writeAll(m_out, (t + u'\n').toUtf8());
        ++m_redraws;
        return;
    }
    Console::writeAll(m_out, ("\r" + t + "\033[K").toUtf8());
    m_drawn = true;
    ++m_redraws;
}

void ProgressMeter::clearFor(std::FILE* stream)
{
    if (!m_drawn || (stream != m_out && !m_shares))
        return;
    clear();
    m_dirty = true;   // back at the next redraw
}

void ProgressMeter::clear()
{
    if (!m_drawn)
        return;
    Console::writeAll(m_out, "\r\033[K");
    m_drawn = false;
}

void ProgressMeter::finish()
{
    // The destructor calls this too, so a second call has to be harmless.
    m_timer.stop();
    clear();
    m_running = false;
    m_dirty = false;
}
