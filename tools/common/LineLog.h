#pragma once
// The transfer log as a stream of lines. The log may still append a suffix
// to its last line (" - Bloco recebido"), so each line is held back until
// the next one starts or the log ends, and then handed on whole. Notes (the
// hex dumps of a verbose run) that come while a line is held follow it, so
// that everything keeps the order in which it happened.

#include <QString>
#include <QStringList>
#include <functional>

class LineLog {
public:
    explicit LineLog(std::function<void(const QString&)> writeLine)
        : m_writeLine(std::move(writeLine)) {}
    ~LineLog() { finish(); }

    void add(const QString& line);
    void append(const QString& suffix);
    void note(const QString& line);
    // Hands on the held line and the notes behind it.
    void finish();

private:
    std::function<void(const QString&)> m_writeLine;
    QString m_held;
    bool m_holding = false;
    QStringList m_notes;
};
