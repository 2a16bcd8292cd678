/*
 * Holds the newest line and the notes behind it until finish() writes them in order; add()
 * finishes the previous line first.
 */
#include "tools/common/LineLog.h"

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

void LineLog::note(const QString& line)
{
    if (m_holding)
        m_notes << line;
    else
        m_writeLine(line);
}

void LineLog::finish()
{
    if (!m_holding)
        return;
    // Cleared before the callback runs, so a nested finish() returns at once.
    m_holding = false;
    m_writeLine(std::exchange(m_held, QString()));
    for (const QString& n : std::exchange(m_notes, {}))
        m_writeLine(n);
}
