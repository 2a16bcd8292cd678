#include "platform/Console.h"

#include <algorithm>
#include <io.h>
#include <windows.h>

namespace Console {

namespace {

HANDLE handleOf(std::FILE* stream)
{
    return HANDLE(::_get_osfhandle(::_fileno(stream)));
}

bool isConsole(HANDLE h)
{
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

} // namespace

void prepare()
{
    // Writes to a closed pipe fail with an error; nothing to ignore.
    ::SetConsoleOutputCP(CP_UTF8);
}

bool writeAll(std::FILE* stream, const QByteArray& bytes)
{
    // Straight to the handle: no C runtime buffer or newline translation.
    const HANDLE h = handleOf(stream);
    if (h == INVALID_HANDLE_VALUE || h == nullptr)
        return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = DWORD(std::min<qsizetype>(bytes.size() - done, 1 << 20));
        if (!::WriteFile(h, bytes.constData() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

bool isTerminal(std::FILE* stream)
{
    return isConsole(handleOf(stream));
}

bool stdoutAndStderrShareTerminal()
{
    // A process has at most one console.
    return isTerminal(stdout) && isTerminal(stderr);
}

int columns(std::FILE* stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(handleOf(stream), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

} // namespace Console
