#pragma once
// A terminal for a program's output, read back by the test: a new
// pseudo-terminal in raw mode, whose path() a QProcess writes to
// (setStandardOutputFile, setStandardErrorFile) as to a user's terminal,
// and what it wrote so far, as bytes.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

class TerminalCapture {
public:
    TerminalCapture()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        m_path = QString::fromLocal8Bit(::ptsname(m_master));
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        // Held open, so the terminal stays up between the program's writes.
        m_slave = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_NOCTTY);
        if (m_slave < 0)
            return;
        termios tio{};
        ::tcgetattr(m_slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(m_slave, TCSANOW, &tio);
    }
    ~TerminalCapture()
    {
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
    }
    TerminalCapture(const TerminalCapture&) = delete;
    TerminalCapture& operator=(const TerminalCapture&) = delete;

    bool ok() const { return m_slave >= 0; }
    QString path() const { return m_path; }
    // Everything written to the terminal so far (call it while waiting, so
    // that a full terminal never blocks the program).
    const QByteArray& drain()
    {
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(m_master, chunk, sizeof chunk)) > 0)
            m_screen.append(chunk, n);
        return m_screen;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
    QByteArray m_screen;
};
