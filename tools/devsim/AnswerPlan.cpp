/*
 * Hands out a device's answers one call at a time, and converts answers to and from their
 * command-line words.
 */
#include "tools/devsim/AnswerPlan.h"

Answer AnswerPlan::next()
{
    if (m_used < m_script.size())
        return m_script.at(m_used++);
    return m_standing;
}

std::optional<Answer> AnswerPlan::parse(const QString& word)
{
    // Trimmed and lowercased first, so " ACK" is accepted; an empty word gives nullopt.
    const QString w = word.trimmed().toLower();
    if (w == QLatin1String("ack"))
        return Answer::Ack;
    if (w == QLatin1String("nak"))
        return Answer::Nak;
    if (w == QLatin1String("none"))
        return Answer::None;
    return std::nullopt;
}

QString AnswerPlan::name(Answer answer)
{
    switch (answer) {
    case Answer::Ack: return QStringLiteral("ack");
    case Answer::Nak: return QStringLiteral("nak");
    case Answer::None: return QStringLiteral("none");
    }
    return {};
}
