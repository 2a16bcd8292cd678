#include "platform/Console.h"

#include <algorithm>
#include <cstdlib>
#include <io.h>
#include <windows.h>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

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

// The console as the program found it, put back when it ends: the shell it
// was started from keeps its own code page and modes.
struct Found {
    UINT codePage = 0;          // 0: not changed
    HANDLE handle[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
    DWORD mode[2] = {0, 0};
    bool modeChanged[2] = {false, false};   // stdout, stderr
} found;

void restore()
{
    for (int i = 0; i < 2; ++i) {
        if (found.modeChanged[i])
            ::SetConsoleMode(found.handle[i], found.mode[i]);
    }
    if (found.codePage != 0)
        ::SetConsoleOutputCP(found.codePage);
}

// Switches on virtual-terminal processing where the console has it (Windows
// 10 and later); an older console refuses the mode and keeps printing the
// codes as text.
void enableEscapes(int i, std::FILE* stream)
{
    const HANDLE h = handleOf(stream);
    DWORD mode = 0;
    if (h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode))
        return;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)
        return;
    found.handle[i] = h;
    found.mode[i] = mode;
    found.modeChanged[i] = ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

} // namespace

void prepare()
{
    // Writes to a closed pipe fail with an error; nothing to ignore.
    static bool done = false;
    if (done)
        return;
    done = true;
    const UINT codePage = ::GetConsoleOutputCP();   // 0 without a console
    if (codePage != 0 && codePage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
        found.codePage = codePage;
    enableEscapes(0, stdout);
    // stderr on the same console shares its screen buffer, and so its mode.
    enableEscapes(1, stderr);
    std::atexit(restore);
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

bool understandsEscapes(std::FILE* stream)
{
    DWORD mode = 0;
    return ::GetConsoleMode(handleOf(stream), &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

} // namespace Console
