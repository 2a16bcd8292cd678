#include "platform/Console.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Console {

void prepare()
{
    std::signal(SIGPIPE, SIG_IGN);
}

bool writeAll(std::FILE* stream, const QByteArray& bytes)
{
    const int fd = ::fileno(stream);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

bool isTerminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

bool stdoutAndStderrShareTerminal()
{
    if (::isatty(STDOUT_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1)
        return false;
    const char* out = ::ttyname(STDOUT_FILENO);
    // Copied because ttyname() may reuse one static buffer: the second call would overwrite the
    // first name, and two different terminals would compare equal.
    const QByteArray outName(out ? out : "");
    const char* err = ::ttyname(STDERR_FILENO);
    return out && err && outName == QByteArray(err);
}

int columns(std::FILE* stream)
{
    winsize ws{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &ws) == 0)
        return ws.ws_col;
    return 0;
}

bool understandsEscapes(std::FILE* stream)
{
    const char* term = std::getenv("TERM");
    return isTerminal(stream) && !(term && std::strcmp(term, "dumb") == 0);
}

} // namespace Console
