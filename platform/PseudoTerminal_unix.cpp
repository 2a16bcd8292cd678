/*
 * Keeps the master end of a pseudo-terminal in m_master and, while it is held, a descriptor of the
 * other end in m_hold. open() has to succeed before read() and write() have a terminal to work on.
 * When it fails halfway, what it has opened stays in the members until the destructor closes it.
 */
#include "platform/PseudoTerminal.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

PseudoTerminal::~PseudoTerminal()
{
    if (m_linkMade)
        ::unlink(QFile::encodeName(m_linkPath).constData());
    releaseTerminal();
    if (m_master >= 0)
        ::close(m_master);
}

bool PseudoTerminal::open(const QString& linkPath, QString* error)
{
    // Takes the reason from errno, so it has to follow the failed call directly.
    const auto fail = [error](const char* what) {
        *error = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    };
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        return fail("posix_openpt");
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        return fail("grantpt/unlockpt");
    const char* name = ::ptsname(m_master);
    if (!name)
        return fail("ptsname");
    m_path = QString::fromLocal8Bit(name);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    // The settings below are made through m_hold, so the other end must be open by now.
    if (!holdTerminal())
        return fail("open terminal");

    // Raw: every byte passes unchanged, nothing is echoed or translated.
    termios tio{};
    if (::tcgetattr(m_hold, &tio) != 0)
        return fail("tcgetattr");
    ::cfmakeraw(&tio);
    if (::tcsetattr(m_hold, TCSANOW, &tio) != 0)
        return fail("tcsetattr");

    if (!linkPath.isEmpty()) {
        m_linkPath = linkPath;
        const QByteArray link = QFile::encodeName(linkPath);
        // Replace a link a previous run left behind, never a real file.
        if (QFileInfo(linkPath).isSymLink())
            ::unlink(link.constData());
        if (::symlink(name, link.constData()) != 0)
            return fail(link.constData());
        // Set only after symlink() has succeeded, so that the destructor does not unlink a file
        // that already stood at linkPath.
        m_linkMade = true;
    }
    return true;
}

bool PseudoTerminal::holdTerminal()
{
    m_hold = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    return m_hold >= 0;
}

void PseudoTerminal::releaseTerminal()
{
    if (m_hold >= 0)
        ::close(m_hold);
    // Marks the end as closed: the destructor releases again, and the old number may by then
    // belong to another file.
    m_hold = -1;
}

// One call returns at most 4096 bytes and sets *bytes only with Read::Bytes; to take everything
// waiting, call until the result is NothingNow.
PseudoTerminal::Read PseudoTerminal::read(QByteArray* bytes)
{
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(m_master, chunk, sizeof chunk);
        if (n > 0) {
            *bytes = QByteArray(chunk, qsizetype(n));
            return Read::Bytes;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The master is non-blocking, so a terminal that is held but silent gives EAGAIN here.
        if (n < 0 && errno == EAGAIN)
            return Read::NothingNow;
        return Read::SenderGone;   // EIO: the last sender has closed the terminal
    }
}

void PseudoTerminal::write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (!(n < 0 && errno == EINTR))
            return; // nobody reads and the terminal is full: the answer is lost, as on a wire
    }
}
