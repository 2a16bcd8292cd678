#include "link/LineDrain.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {
// The shift register holds one character; even at 300 bit/s with two stop
// bits that is under 40 ms. A register that never reports empty is a driver
// fault, not a reason to hold the bus for good.
constexpr auto kShiftRegisterLimit = std::chrono::milliseconds(250);
constexpr auto kShiftRegisterPoll = std::chrono::microseconds(100);

void waitForTransmitterEmpty(int fd, const std::atomic<bool>& stopping)
{
    const auto limit = std::chrono::steady_clock::now() + kShiftRegisterLimit;
    for (;;) {
        unsigned int lsr = 0;
        // Pseudo-terminals and most USB adapters have no such register; for
        // them tcdrain() was the whole wait.
        if (::ioctl(fd, TIOCSERGETLSR, &lsr) == -1 || (lsr & TIOCSER_TEMT))
            return;
        if (std::chrono::steady_clock::now() >= limit)
            return;
        if (stopping)
            return;
        std::this_thread::sleep_for(kShiftRegisterPoll);
    }
}
} // namespace

bool LineDrain::duplicate(LineDrain::PortHandle port, PortHandle* copy)
{
    *copy = ::fcntl(port, F_DUPFD_CLOEXEC, 0);
    return *copy >= 0;
}

void LineDrain::release(LineDrain::PortHandle copy)
{
    ::close(copy);
}

void LineDrain::waitUntilSent(LineDrain::PortHandle copy, const std::atomic<bool>& stopping)
{
    // A failing tcdrain (device gone) ends the wait as well.
    while (::tcdrain(copy) == -1 && errno == EINTR) {
    }
    waitForTransmitterEmpty(copy, stopping);
}
