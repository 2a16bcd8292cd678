#pragma once
// A device on a pseudo-terminal, for tests through a real serial gateway:
// the gateway opens the terminal's path as its serial port; a thread on the
// other side reads what the gateway writes no faster than the rate the
// gateway has set on the port (read with tcgetattr as it goes), takes the
// frames in, and answers each one that checks with ACK. Each frame is kept
// byte for byte with the port's rate when it arrived.

#include "protocol/FrameReader.h"
#include "protocol/OrvaneUtils.h"
#include "protocol/WireTime.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

class PtyDevice {
public:
    struct Received {
        QByteArray raw;   // the frame as it arrived
        int baud = 0;     // the port's rate then
    };

    explicit PtyDevice(FrameFormat format, int startBaud = 9600, bool answers = true)
        : m_format(format), m_answers(answers)
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        m_path = QString::fromLocal8Bit(::ptsname(m_master));
        // Held open so that the terminal lives between the gateway's openings.
        m_slave = ::open(m_path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_slave < 0)
            return;
        termios t{};
        ::tcgetattr(m_slave, &t);
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, speedOf(startBaud));
        ::tcsetattr(m_slave, TCSANOW, &t);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_thread = std::thread([this] { run(); });
    }
    ~PtyDevice()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
    }
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    bool ok() const { return m_thread.joinable(); }
    QString path() const { return m_path; }
    // The port's rate now, as the gateway has set it.
    int baud() const
    {
        termios t{};
        if (::tcgetattr(m_master, &t) != 0)
            return 0;
        return baudOf(::cfgetospeed(&t));
    }
    QList<Received> frames() const
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    qint64 bytesRead() const { return m_bytesRead; }

private:
    static speed_t speedOf(int baud)
    {
        for (const auto& [b, s] : Speeds) {
            if (b == baud)
                return s;
        }
        return B9600;
    }
    static int baudOf(speed_t speed)
    {
        for (const auto& [b, s] : Speeds) {
            if (s == speed)
                return b;
        }
        return 0;
    }
    static constexpr std::pair<int, speed_t> Speeds[] = {
        {1200, B1200}, {2400, B2400}, {4800, B4800}, {9600, B9600}, {19200, B19200},
        {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
    };

    void run()
    {
        using Clock = std::chrono::steady_clock;
        Clock::time_point lineFreeAt = Clock::now();
        QByteArray buffer;
        while (!m_stop) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN))
                continue;
            // About 5 ms of the line at a time.
            const int baud = std::max(1, this->baud());
            const int chunk = std::max(1, baud / WireTime::BitsPerCharacter / 200);
            char bytes[4096];
            const ssize_t n = ::read(m_master, bytes, std::min<size_t>(sizeof bytes, size_t(chunk)));
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            lineFreeAt = std::max(lineFreeAt, Clock::now()) + WireTime::of(n, baud);
            std::this_thread::sleep_until(lineFreeAt);
            m_bytesRead += n;
            buffer.append(bytes, n);
            while (true) {
                const FrameReader::Result r = FrameReader::read(buffer, m_format);
                buffer.remove(0, r.consumed);
                if (!r.frame)
                    break;
                {
                    std::lock_guard lock(m_mutex);
                    m_frames << Received{r.frame->raw, baud};
                }
                if (m_answers && r.frame->ok()) {
                    const QByteArray answer = ack(*r.frame);
                    [[maybe_unused]] const ssize_t w = ::write(m_master, answer.constData(), size_t(answer.size()));
                }
            }
        }
    }

    QByteArray ack(const FrameReader::Frame& frame) const
    {
        const QByteArray accept(1, OrvaneUtils::ACK);
        if (m_format == FrameFormat::Bcc)
            return accept;
        return OrvaneUtils::CreateFrameCrc(frame.dstClass, frame.dstGroup, frame.dstId, OrvaneUtils::ComputerClass,
                                           frame.srcGroup, frame.srcId, frame.command, frame.number, frame.count,
                                           accept);
    }

    FrameFormat m_format;
    bool m_answers;
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_bytesRead{0};
    mutable std::mutex m_mutex;
    QList<Received> m_frames;
};
