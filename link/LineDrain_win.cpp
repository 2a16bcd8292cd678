#include "link/LineDrain.h"

#include <chrono>
#include <thread>
#include <windows.h>

namespace {
// Bytes a UART holds after the driver's queue is empty: a 16550's transmit
// FIFO (16 characters, the Windows serial driver's default) and its shift
// register (1).
constexpr int kCharactersInUart = 17;
// A queue that stops going down is a driver fault (or a line held by flow
// control), not a reason to hold the bus for good.
constexpr auto kStuckLimit = std::chrono::seconds(2);
constexpr auto kPoll = std::chrono::milliseconds(1);
} // namespace

bool LineDrain::duplicate(LineDrain::PortHandle port, PortHandle* copy)
{
    const HANDLE self = ::GetCurrentProcess();
    return ::DuplicateHandle(self, port, self, copy, 0, FALSE, DUPLICATE_SAME_ACCESS) != 0;
}

void LineDrain::release(LineDrain::PortHandle copy)
{
    ::CloseHandle(copy);
}

void LineDrain::waitUntilSent(LineDrain::PortHandle copy, const std::atomic<bool>& stopping)
{
    // FlushFileBuffers would wait for the queue on Windows, but elsewhere
    // (Wine) it throws away what has not been sent: the queue is watched
    // instead. ClearCommError also takes the port's error flags; the serial
    // library clears them as well when it looks at its queues, so they were
    // never all there to be read.
    auto lastChange = std::chrono::steady_clock::now();
    DWORD lastQueued = MAXDWORD;
    for (;;) {
        COMSTAT status {};
        if (!::ClearCommError(copy, nullptr, &status))
            return;   // the port is gone: nothing more leaves it
        if (status.cbOutQue == 0)
            break;
        const auto now = std::chrono::steady_clock::now();
        if (status.cbOutQue != lastQueued) {
            lastQueued = status.cbOutQue;
            lastChange = now;
        } else if (now - lastChange > kStuckLimit) {
            return;
        }
        if (stopping)
            return;
        std::this_thread::sleep_for(kPoll);
    }
    // What the UART still holds: its characters' time at the port's rate
    // (start bit, 8 data bits, stop bit), rounded up.
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(copy, &dcb) || dcb.BaudRate == 0)
        return;
    const auto bits = std::chrono::microseconds(1'000'000LL * 10 * kCharactersInUart / dcb.BaudRate + 1);
    std::this_thread::sleep_for(bits);
}
