#pragma once
// Waits, on a thread of its own, until the bytes handed to a serial driver
// have left the UART. An RS-485 bus driver that is switched off any earlier
// cuts the frame's last character.
//  - Linux: tcdrain() first (the driver's queue and, on most drivers, the
//    shift register), then the line-status register's transmitter-empty bit
//    where the driver exposes it (LineDrain_unix.cpp).
//  - Windows: the driver's output queue until it is empty, then the time the
//    UART's transmit FIFO and shift register take to send what they hold
//    (LineDrain_win.cpp).
//
// Each wait works on its own duplicate of the port's handle, so the port
// may close (and its number be reused) while a wait is still running.
// Waits run one after another in the order they were asked for; done() is
// called on the drain thread after each one.

#include <QSerialPort>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

class LineDrain {
public:
    // What the serial library's handle() gives: a descriptor on Linux, a
    // HANDLE on Windows.
    using PortHandle = decltype(std::declval<QSerialPort&>().handle());

    // done(tag) runs on the drain thread once the wait tagged tag is over.
    explicit LineDrain(std::function<void(std::uint64_t tag)> done);
    ~LineDrain();   // stops and joins; a wait in tcdrain() is let finish

    LineDrain(const LineDrain&) = delete;
    LineDrain& operator=(const LineDrain&) = delete;

    // Queues one wait on the port's handle (duplicated here; the caller
    // keeps its own). Returns false when the handle cannot be duplicated.
    bool drain(PortHandle port, std::uint64_t tag);

private:
    struct Job {
        PortHandle port;   // the duplicate
        std::uint64_t tag;
    };

    void run();

    // The system's part (LineDrain_unix.cpp, LineDrain_win.cpp).
    static bool duplicate(PortHandle port, PortHandle* copy);
    static void release(PortHandle copy);
    // Returns once the last bit written so far has left the line, the port
    // has failed, or stopping is set.
    static void waitUntilSent(PortHandle copy, const std::atomic<bool>& stopping);

    std::function<void(std::uint64_t)> m_done;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::atomic<bool> m_stopping = false;   // written under m_mutex
    std::thread m_thread;   // started on the first wait
};
