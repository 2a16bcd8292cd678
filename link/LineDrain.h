#pragma once
// Waits, on a thread of its own, until the bytes handed to a serial driver
// have left the UART: tcdrain() first (the driver's queue and, on most
// drivers, the shift register), then the line-status register's
// transmitter-empty bit where the driver exposes it. An RS-485 bus driver
// that is switched off any earlier cuts the frame's last character.
//
// Each wait works on its own duplicate of the port's descriptor, so the port
// may close (and its number be reused) while a wait is still running.
// Waits run one after another in the order they were asked for; done() is
// called on the drain thread after each one.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class LineDrain {
public:
    // done(tag) runs on the drain thread once the wait tagged tag is over.
    explicit LineDrain(std::function<void(std::uint64_t tag)> done);
    ~LineDrain();   // stops and joins; a wait in tcdrain() is let finish

    LineDrain(const LineDrain&) = delete;
    LineDrain& operator=(const LineDrain&) = delete;

    // Queues one wait on fd (duplicated here; the caller keeps its own).
    // Returns false when the descriptor cannot be duplicated.
    bool drain(int fd, std::uint64_t tag);

private:
    struct Job {
        int fd;
        std::uint64_t tag;
    };

    void run();
    void waitForTransmitterEmpty(int fd) const;

    std::function<void(std::uint64_t)> m_done;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::atomic<bool> m_stopping = false;   // written under m_mutex
    std::thread m_thread;   // started on the first wait
};
