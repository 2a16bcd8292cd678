#include "tools/cli/ProgressMeter.h"

#include <unistd.h>

ProgressMeter::ProgressMeter(std::FILE* out, int blockSize)
    : m_out(out), m_enabled(::isatty(::fileno(out)) == 1), m_blockSize(blockSize)
{
}

void ProgressMeter::start(int maximum)
{
    m_maximum = maximum;
    m_position = 0;
    m_running = true;
    m_clock.start();
    redraw();
}

void ProgressMeter::moved(int position)
{
    m_position = position;
    redraw();
}

QString ProgressMeter::text(int position, int maximum, qint64 bytes, qint64 elapsedMs)
{
    constexpr int Width = 30;
    const int filled = maximum > 0 ? int(qint64(Width) * position / maximum) : Width;
    QString bar = QStringLiteral("[%1%2] %3/%4 blocks")
                      .arg(QString(filled, u'#'), QString(Width - filled, u'.'))
                      .arg(position)
                      .arg(maximum);
    if (elapsedMs <= 0 || bytes <= 0)
        return bar;
    const double rate = double(bytes) * 1000.0 / double(elapsedMs);
    const qint64 perBlock = position > 0 ? bytes / position : 0;
    const qint64 leftBytes = qint64(maximum - position) * perBlock;
    const qint64 leftSeconds = qint64(double(leftBytes) / rate + 0.5);
    bar += QStringLiteral("  %1 B/s  %2:%3 left")
               .arg(qint64(rate + 0.5))
               .arg(leftSeconds / 60)
               .arg(leftSeconds % 60, 2, 10, QLatin1Char('0'));
    return bar;
}

void ProgressMeter::redraw()
{
    if (!m_enabled || !m_running)
        return;
    const QString t = text(m_position, m_maximum, qint64(m_position) * m_blockSize, m_clock.elapsed());
    std::fputs(("\r" + t + "\033[K").toUtf8().constData(), m_out);
    std::fflush(m_out);
    m_drawn = true;
}

void ProgressMeter::clear()
{
    if (!m_drawn)
        return;
    std::fputs("\r\033[K", m_out);
    std::fflush(m_out);
    m_drawn = false;
}

void ProgressMeter::finish()
{
    clear();
    m_running = false;
}
