#pragma once
// What the simulated device answers to each frame it accepts for itself:
// the script's entries in order, then the standing answer.

#include <QList>
#include <QString>
#include <optional>

enum class Answer { Ack, Nak, None };

class AnswerPlan {
public:
    explicit AnswerPlan(Answer standing = Answer::Ack, QList<Answer> script = {})
        : m_standing(standing), m_script(std::move(script)) {}

    Answer next();

    static std::optional<Answer> parse(const QString& word); // "ack", "nak" or "none"
    static QString name(Answer answer);

private:
    Answer m_standing;
    QList<Answer> m_script;
    qsizetype m_used = 0;
};
