#include "tools/cli/LineLog.h"

#include <utility>

void LineLog::add(const QString& line)
{
    finish();
    m_held = line;
    m_holding = true;
}

void LineLog::append(const QString& suffix)
{
    // A suffix with no line before it still reaches the reader.
    m_held += suffix;
    m_holding = true;
}

void LineLog::finish()
{
    if (!m_holding)
        return;
    m_holding = false;
    const QString line = std::exchange(m_held, QString());
    m_writeLine(line);
}
