// How a transfer keeps its timing and what it costs, over loopback TCP
// through LinkSession to a device on its own thread that timestamps every frame.
//
// Paced (answers not awaited): frame k is due k*T + D after the start frame.
// A frame must never leave before that; how late it leaves is the departure
// lateness, taken as each frame has been handed to the network stack. The
// engine's timer does not make up a period it missed altogether (its thread
// was held for longer than T), as the toolkit's timer does not: it starts the
// next period from that late tick, so the lateness is taken against the
// schedule the timer keeps, and the periods lost are printed. Beside it, a
// thread that only sleeps to the same deadlines in the same seconds gives the
// machine's own limit. And the program's share of a core while pacing: the
// process's processor time over the wall time, the device's and the sleeping
// thread's time left out (goal: at most 2 %).
// Answered by an instant device, D = 1 ms: the engine's own time per block is
// the time from the moment it holds the answer's bytes to the moment the next
// frame has been handed to the network stack, less D.
//
// Usage: bench_transfer [blocks=2000] [T=5] [D=1] [blockSize=512]

#include "tools/common/LinkSession.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double cpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Processor time this thread, or the whole process, has used, in seconds.
double threadSeconds() { return cpuSeconds(CLOCK_THREAD_CPUTIME_ID); }
double processSeconds() { return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }

// The device: takes BCC frames apart by their length field, notes when each
// one has fully arrived, and acknowledges it at once when asked to.
class TimingDevice : public QObject {
public:
    explicit TimingDevice(bool answer) : m_answer(answer) {}

    quint16 listen()
    {
        m_server = new QTcpServer(this);
        m_server->listen(QHostAddress::LocalHost);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* peer = m_server->nextPendingConnection();
            peer->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            connect(peer, &QTcpSocket::readyRead, this, [this, peer] { take(peer); });
        });
        return m_server->serverPort();
    }

    std::vector<Clock::time_point> arrivals() const
    {
        std::lock_guard lock(m_mutex);
        return m_arrivals;
    }

private:
    void take(QTcpSocket* peer)
    {
        m_pending += peer->readAll();
        const Clock::time_point now = Clock::now();
        while (m_pending.size() >= 6) {
            const qsizetype size = 8 + 256 * quint8(m_pending[4]) + quint8(m_pending[5]);
            if (m_pending.size() < size)
                break;
            m_pending.remove(0, size);
            {
                std::lock_guard lock(m_mutex);
                m_arrivals.push_back(now);
            }
            if (m_answer) {
                peer->write("\x06", 1);
                peer->flush();
            }
        }
    }

    bool m_answer;
    QTcpServer* m_server = nullptr;
    QByteArray m_pending;
    mutable std::mutex m_mutex;
    std::vector<Clock::time_point> m_arrivals;
};

// A tick of the engine's answer timer, and the frame the transfer stood at
// after it: a tick that comes while a frame still waits out its delay moves
// nothing.
struct Tick {
    Clock::time_point at;
    int sequence;
};

struct Run {
    std::vector<Clock::time_point> departures; // program side, as each frame has been written
    std::vector<Tick> ticks;                    // program side, paced only
    std::vector<Clock::time_point> answersRead; // program side, as each answer's bytes are read
    Clock::time_point finishedAt;
    double wallSeconds = 0;     // from the start to the end of the transfer
    double processSeconds = 0;  // processor time of the process over that time
    double deviceSeconds = 0;   // of which the device's thread
    int arrivals = 0;           // frames the device received
    bool ok = false;
};

Run runTransfer(bool awaited, int blocks, int timeoutMs, int delayMs, int blockSize,
                const std::function<void(Clock::time_point)>& firstDeparture = {})
{
    QThread deviceThread;
    TimingDevice device(awaited);
    device.moveToThread(&deviceThread);
    deviceThread.start();
    quint16 port = 0;
    QMetaObject::invokeMethod(&device, [&] { port = device.listen(); }, Qt::BlockingQueuedConnection);
    const auto deviceThreadSeconds = [&] {
        double seconds = 0;
        QMetaObject::invokeMethod(&device, [&] { seconds = threadSeconds(); }, Qt::BlockingQueuedConnection);
        return seconds;
    };

    TransferSettings s;
    s.protocol = FrameFormat::Bcc;
    s.waitAnswer = awaited;
    s.timeoutMs = timeoutMs;
    s.delayMs = delayMs;
    LinkSession host(LinkDescription::tcp(QStringLiteral("127.0.0.1"), port), s, blocks, blockSize, {});
    Run run;
    // The link reports each frame once the network stack has it, and each
    // chunk of bytes as soon as they are read (an answer is one byte here).
    QObject::connect(&host.link(), &Link::frameWritten, [&] {
        run.departures.push_back(Clock::now());
        if (run.departures.size() == 1 && firstDeparture)
            firstDeparture(run.departures.front());
    });
    QObject::connect(&host.link(), &Link::bytesRead, [&] { run.answersRead.push_back(Clock::now()); });
    QObject::connect(&host.engine().tmrTimeout, &ToolkitTimer::OnTimer, [&] {
        run.ticks.push_back({Clock::now(), host.engine().Sequence});
    });
    QObject::connect(&host.engine(), &TransferEngine::stateChanged, [&](TransferEngine::State st) {
        if (st == TransferEngine::State::Finished)
            run.finishedAt = Clock::now();
    });
    QEventLoop loop;
    QObject::connect(&host, &LinkSession::finished, &loop, [&](const LinkSession::Verdict& verdict) {
        run.ok = verdict.ok();
        loop.quit();
    });
    QVector<QByteArray> table{QByteArray()};
    for (int k = 1; k <= blocks; ++k)
        table << QByteArray(blockSize, char(k));
    const double deviceBefore = deviceThreadSeconds();
    const double processBefore = processSeconds();
    const Clock::time_point startedAt = Clock::now();
    host.send(table);
    loop.exec();
    run.wallSeconds = msBetween(startedAt, Clock::now()) / 1000.0;
    run.processSeconds = processSeconds() - processBefore;
    run.deviceSeconds = deviceThreadSeconds() - deviceBefore;

    // Let the last frame's bytes be taken in before reading the notes.
    QThread::msleep(50);
    run.arrivals = int(device.arrivals().size());
    QMetaObject::invokeMethod(&device, [&] { device.moveToThread(QCoreApplication::instance()->thread()); },
                              Qt::BlockingQueuedConnection);
    deviceThread.quit();
    deviceThread.wait();
    return run;
}

// What this machine gives any thread that sleeps: while the paced transfer
// runs, another thread sleeps to the same deadlines, k*T + D after the start
// frame left, as a plain program pacing itself would, and notes how late it
// wakes each time. Like the timer, it does not make up a period it missed
// altogether but starts the next one from its late wake-up.
class Sleeper {
public:
    Sleeper(int blocks, int periodMs, int delayMs)
        : m_thread([this, blocks, periodMs, delayMs] {
              const auto period = std::chrono::milliseconds(periodMs);
              Clock::time_point deadline = m_base.get_future().get() + period + std::chrono::milliseconds(delayMs);
              const double cpuBefore = threadSeconds();
              for (int k = 1; k <= blocks && !m_stop; ++k) {
                  std::this_thread::sleep_until(deadline);
                  const Clock::time_point now = Clock::now();
                  m_lateness.push_back(msBetween(deadline, now));
                  deadline += period;
                  if (deadline <= now)
                      deadline = now + period;
              }
              m_cpuSeconds = threadSeconds() - cpuBefore;
          })
    {
    }
    void start(Clock::time_point base) { m_base.set_value(base); }
    // The lateness of each wake-up; the processor time it used is cpuSeconds().
    std::vector<double> stop()
    {
        m_stop = true;
        m_thread.join();
        return m_lateness;
    }
    double cpuSeconds() const { return m_cpuSeconds; }

private:
    std::promise<Clock::time_point> m_base;
    std::atomic<bool> m_stop{false};
    std::vector<double> m_lateness;
    double m_cpuSeconds = 0;
    std::thread m_thread;
};

struct Spread {
    double median = 0, p99 = 0, worst = 0;
};

Spread spreadOf(std::vector<double> v)
{
    Spread s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
    s.worst = v.back();
    return s;
}

void printSpread(const char* what, const Spread& s)
{
    std::printf("%s: median %.3f ms, p99 %.3f ms, worst %.3f ms\n", what, s.median, s.p99, s.worst);
}

constexpr double CoreShareGoal = 0.02;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int blocks = args.value(1, QStringLiteral("2000")).toInt();
    const int timeoutMs = args.value(2, QStringLiteral("5")).toInt();
    const int delayMs = args.value(3, QStringLiteral("1")).toInt();
    const int blockSize = args.value(4, QStringLiteral("512")).toInt();
    std::printf("bench_transfer: %d blocks of %d bytes, T = %d ms, D = %d ms, loopback TCP\n",
                blocks, blockSize, timeoutMs, delayMs);

    // Paced.
    Sleeper sleeper(blocks, timeoutMs, delayMs);
    const Run paced = runTransfer(false, blocks, timeoutMs, delayMs, blockSize,
                                  [&](Clock::time_point t0) { sleeper.start(t0); });
    const Spread machine = spreadOf(sleeper.stop());
    if (!paced.ok || paced.arrivals != blocks + 1 || int(paced.departures.size()) != blocks + 1) {
        std::printf("paced transfer failed (%d frames seen)\n", paced.arrivals);
        return 1;
    }
    // Everything counts from the start frame's departure, frame 0: its timer
    // period starts as it is written, so block k is due k periods and D later
    // at the earliest.
    const Clock::time_point t0 = paced.departures.front();
    int early = 0;
    std::vector<double> fixedLateness;
    for (int k = 1; k <= blocks; ++k) {
        const double late = msBetween(t0, paced.departures[k]) - (k * timeoutMs + delayMs);
        early += late < 0 ? 1 : 0;
        fixedLateness.push_back(late);
    }
    // The schedule the timer keeps: a tick every T from the start frame,
    // until a tick comes a whole period or more late (the thread was held).
    // The timer does not make that period up but starts the next one from
    // the late tick. A tick that comes while the frame before still waits
    // out its delay is lost as well. Block k is due D after the deadline of
    // the tick that moved the transfer to it; against this schedule a late
    // frame counts once, and the frames after it are not late for it.
    std::vector<double> lateness;
    int lostPeriods = 0;
    int lastSequence = 0;
    double deadline = timeoutMs;
    for (const Tick& tick : paced.ticks) {
        const double tickAt = msBetween(t0, tick.at);
        if (tick.sequence == lastSequence)
            ++lostPeriods;
        else if (tick.sequence <= blocks)
            lateness.push_back(msBetween(t0, paced.departures[tick.sequence]) - (deadline + delayMs));
        lastSequence = tick.sequence;
        deadline += timeoutMs;
        if (tickAt >= deadline) {
            ++lostPeriods;
            deadline = tickAt + timeoutMs;
        }
    }
    if (int(lateness.size()) != blocks) {
        std::printf("paced transfer: %d blocks were moved to by a tick, not %d\n", int(lateness.size()), blocks);
        return 1;
    }
    const double total = msBetween(t0, paced.finishedAt);
    const double ideal = double(blocks + 1) * timeoutMs;
    const double programSeconds = paced.processSeconds - paced.deviceSeconds - sleeper.cpuSeconds();
    const double coreShare = programSeconds / paced.wallSeconds;
    std::printf("paced, frames that left before k*T + D: %d of %d\n", early, blocks);
    printSpread("paced, departure lateness against the timer's schedule", spreadOf(lateness));
    printSpread("paced, a thread sleeping to the same deadlines in the same seconds woke late by", machine);
    std::printf("paced, periods lost to a held thread (each shifts every later frame): %d\n", lostPeriods);
    printSpread("paced, departure lateness against k*T + D, shifted by them", spreadOf(fixedLateness));
    std::printf("paced, the program's share of a core: %.2f %% (%.3f s of processor time in %.3f s; "
                "goal at most %.0f %%: %s)\n", 100.0 * coreShare, programSeconds, paced.wallSeconds,
                100.0 * CoreShareGoal, coreShare <= CoreShareGoal ? "met" : "NOT met");
    std::printf("paced, beside it the sleeping thread's share of a core (a bare wake-up each period): %.2f %%\n",
                100.0 * sleeper.cpuSeconds() / paced.wallSeconds);
    std::printf("paced, total %.1f ms against (N+1)*T = %.0f ms: %+.3f %%\n", total, ideal,
                100.0 * (total - ideal) / ideal);

    // Answered at once: no time-out ever runs out, so only D, the way there
    // and back and the program's own time remain.
    const Run answered = runTransfer(true, blocks, 1000, delayMs, blockSize);
    if (!answered.ok || answered.arrivals != blocks + 1 || int(answered.answersRead.size()) != blocks + 1
        || int(answered.departures.size()) != blocks + 1) {
        std::printf("answered transfer failed (%d frames seen)\n", answered.arrivals);
        return 1;
    }
    std::vector<double> inProgram;
    for (int k = 1; k <= blocks; ++k)
        inProgram.push_back(msBetween(answered.answersRead[k - 1], answered.departures[k]) - delayMs);
    printSpread("answered, the engine's own time per block (answer read to next frame written, beyond D)",
                spreadOf(inProgram));
    const double answeredShare = (answered.processSeconds - answered.deviceSeconds) / answered.wallSeconds;
    std::printf("answered, the program's share of a core: %.2f %%\n", 100.0 * answeredShare);
    return 0;
}
