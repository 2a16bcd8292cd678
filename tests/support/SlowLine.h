#pragma once
// The far end of a serial line that carries bytes at a real rate: a thread
// reads the device end of a pseudo-terminal pair no faster than baud/10
// bytes a second (a few bytes at a time), and counts them as arrived once
// the line would have carried them. It can
// stop reading (a bus that takes nothing more) or close its end once it has
// read a given count (a device or adapter going away mid-transfer).

#include "protocol/WireTime.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

class SlowLine {
public:
    using Clock = std::chrono::steady_clock;

    SlowLine(const QString& path, int baud) : m_baud(baud)
    {
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return;
        termios t{};
        ::tcgetattr(m_fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_fd, TCSANOW, &t);
        m_thread = std::thread([this] { run(); });
    }
    ~SlowLine()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        closeEnd();
    }
    SlowLine(const SlowLine&) = delete;
    SlowLine& operator=(const SlowLine&) = delete;

    bool ok() const { return m_fd >= 0 || m_closed; }
    qint64 received() const { return m_received; }
    bool closed() const { return m_closed; }
    QByteArray bytes() const
    {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    // When the first and the last byte so far arrived; the epoch before any.
    Clock::time_point firstByteAt() const
    {
        std::lock_guard lock(m_mutex);
        return m_first;
    }
    Clock::time_point lastByteAt() const
    {
        std::lock_guard lock(m_mutex);
        return m_last;
    }

    // Once it has read `count` bytes the far end closes, or takes nothing
    // more (stalled() then tells).
    void closeAfter(qint64 count) { m_closeAfter = count; }
    void stallAfter(qint64 count) { m_stallAfter = count; }
    bool stalled() const { return m_stalled; }

private:
    // The line carries each byte ten bit times after the one before it, or
    // after it arrived when the line was idle: bytes that were waiting when
    // the line became free follow on at once, without the reader's own
    // lateness in waking up slowing the line below its rate.
    void run()
    {
        constexpr qint64 Chunk = 16;
        Clock::time_point lineFreeAt = Clock::now();
        while (!m_stop) {
            if (m_stalled || m_closed) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const qint64 closeAfter = m_closeAfter;
            if (closeAfter >= 0 && m_received >= closeAfter) {
                closeEnd();
                continue;
            }
            const qint64 stallAfter = m_stallAfter;
            if (stallAfter >= 0 && m_received >= stallAfter) {
                m_stalled = true;
                continue;
            }
            pollfd p{m_fd, POLLIN, 0};
            bool waited = false;
            if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) {
                p.revents = 0;
                if (::poll(&p, 1, 20) != 1 || !(p.revents & POLLIN)) {
                    lineFreeAt = Clock::now();   // idle
                    continue;
                }
                waited = true;
            }
            qint64 want = Chunk;
            for (const qint64 end : {closeAfter, stallAfter}) {
                if (end >= 0)
                    want = std::min(want, end - m_received);
            }
            char buffer[Chunk];
            const ssize_t n = ::read(m_fd, buffer, size_t(want));
            if (n <= 0)
                continue;
            lineFreeAt = (waited ? Clock::now() : lineFreeAt) + WireTime::of(n, m_baud);
            // The bytes have arrived once the line has carried them.
            std::this_thread::sleep_until(lineFreeAt);
            {
                std::lock_guard lock(m_mutex);
                if (m_bytes.isEmpty())
                    m_first = lineFreeAt;
                m_last = lineFreeAt;
                m_bytes.append(buffer, n);
            }
            m_received += n;
        }
    }

    void closeEnd()
    {
        std::lock_guard lock(m_mutex);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_closed = true;
    }

    const int m_baud;
    int m_fd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_stalled = false;
    std::atomic<bool> m_closed = false;
    std::atomic<qint64> m_closeAfter = -1;
    std::atomic<qint64> m_stallAfter = -1;
    std::atomic<qint64> m_received = 0;
    mutable std::mutex m_mutex;
    QByteArray m_bytes;
    Clock::time_point m_first{};
    Clock::time_point m_last{};
};
