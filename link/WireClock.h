#pragma once
// When the bytes written to a serial line have left it, and which writes are
// over: the bookkeeping behind TComPort's OnTxEmpty and LineTimeLeftMs(), and
// the line clock of a gateway's port.
//
// - The line: it carries the bytes a driver takes from when the driver took
//   them, or from when it has carried the ones before, ten bit times a
//   character at the session's rate. lineFreeAt() is when it has carried all.
// - The writes: each one ends at an offset in the byte stream, and on the
//   line once the driver has taken its last byte. A write is with the driver
//   once every byte written so far is (allHanded()); it then waits for the
//   driver's drain. It is over, in the order written, once that drain has
//   reported and the line has had its wire time.
// - Each start() is a new session: what was written before is forgotten, and
//   a drain of an earlier session that reports late is stale.
//
// Times are given by the caller, so that a test can set them.

#include <QtGlobal>

#include <chrono>
#include <cstdint>
#include <deque>

class WireClock {
public:
    using Clock = std::chrono::steady_clock;

    // A new session at `baud` bit/s; nothing written, the line free.
    void start(int baud);
    std::uint64_t session() const { return m_session; }
    // Ends the session: its drains still running are stale.
    void stop();

    // The line took `count` bytes at `now` (a driver took them from the port,
    // or a gateway was sent them).
    void carry(qint64 count, Clock::time_point now);
    Clock::time_point lineFreeAt() const { return m_lineFreeAt; }
    // The wire time still to run at `now`, in whole ms rounded up.
    qint64 msUntilFree(Clock::time_point now) const;

    // A write of `bytes` to the port at `now`.
    void written(qint64 bytes, Clock::time_point now);
    // The driver has taken every byte written so far.
    bool allHanded() const { return m_bytesHanded == m_bytesWritten; }
    // The writes whose last byte the driver has taken since the last call go
    // to the driver's drain; returns how many, each to be drained once.
    int startDrains();
    // A drain of session `session` has reported; false when it is stale or
    // no drain runs.
    bool drainReported(std::uint64_t session);

    // The oldest write whose drain has reported, once the line has had its
    // wire time: Over (it is taken off the books; allOver says no write is
    // left), Wait (the line needs `wait` more) or None (no drain has
    // reported).
    struct Release {
        enum Kind { None, Wait, Over } kind = None;
        std::chrono::milliseconds wait{0};
        bool allOver = false;
    };
    Release release(Clock::time_point now);

private:
    struct WriteEnd {
        qint64 offset;
        Clock::time_point onLine;   // max() until the driver has its last byte
    };

    std::uint64_t m_session = 0;
    int m_baud = 0;
    Clock::time_point m_lineFreeAt{};
    qint64 m_bytesWritten = 0;   // to the port, this session
    qint64 m_bytesHanded = 0;    // of those, taken by the driver
    std::deque<WriteEnd> m_ends; // of the writes not yet over
    int m_writesToDrain = 0;     // writes whose bytes the driver has not all taken
    int m_writesDraining = 0;    // writes handed to the drain, not yet over
    int m_writesDriverDrained = 0;   // of those, the drain has reported; their wire time may still run
};
