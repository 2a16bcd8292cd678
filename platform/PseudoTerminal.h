#pragma once
// A new pseudo-terminal in raw mode: the simulator's end of a serial line.
// A sender opens path() (or the symlink made to it) as a serial port. Only
// where the system has pseudo-terminals (not on Windows).

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class PseudoTerminal {
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();   // removes the symlink it made
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Opens the terminal raw and non-blocking, holds its other end open, and
    // makes linkPath (if not empty) a symlink to it, replacing an old link.
    bool open(const QString& linkPath, QString* error);
    QString path() const { return m_path; }
    qintptr descriptor() const { return m_master; }   // to watch for reading

    enum class Read { Bytes, NothingNow, SenderGone };
    Read read(QByteArray* bytes);
    // Writes every byte it can; a full terminal nobody reads drops the rest.
    void write(const QByteArray& bytes);

    // Holding the other end open keeps the terminal from reporting a hang-up
    // while no sender has it open.
    bool holdTerminal();
    void releaseTerminal();
    bool holding() const { return m_hold >= 0; }

private:
    QString m_linkPath;
    bool m_linkMade = false;
    QString m_path;
    int m_master = -1;
    int m_hold = -1;
};
