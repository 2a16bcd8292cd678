#include "link/LineDrain.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {
// The shift register holds one character; even at 300 bit/s with two stop
// bits that is under 40 ms. A register that never reports empty is a driver
// fault, not a reason to hold the bus for good.
constexpr auto kShiftRegisterLimit = std::chrono::milliseconds(250);
constexpr auto kShiftRegisterPoll = std::chrono::microseconds(100);
} // namespace

LineDrain::LineDrain(std::function<void(std::uint64_t)> done)
    : m_done(std::move(done)) {}

LineDrain::~LineDrain()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    for (const Job& job : m_jobs)
        ::close(job.fd);
}

bool LineDrain::drain(int fd, std::uint64_t tag)
{
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back({copy, tag});
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_one();
    return true;
}

void LineDrain::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = m_jobs.front();
            m_jobs.pop_front();
        }
        // A failing tcdrain (device gone) ends the wait as well: nothing more
        // will leave that line.
        while (::tcdrain(job.fd) == -1 && errno == EINTR) {
        }
        waitForTransmitterEmpty(job.fd);
        ::close(job.fd);
        m_done(job.tag);
    }
}

void LineDrain::waitForTransmitterEmpty(int fd) const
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
        if (m_stopping)
            return;
        std::this_thread::sleep_for(kShiftRegisterPoll);
    }
}
