// How closely a transfer keeps its timing, over loopback TCP through
// LinkHost to a device on its own thread that timestamps every frame.
//
// Paced (answers not awaited): frame k should leave at k*T + D after the
// start frame and the transfer should end at (N+1)*T; the departure error is
// taken as each frame has been handed to the network stack. The engine's
// timer does not make up a period it missed altogether (its thread was held
// for longer than T), as the toolkit's timer does not: it starts the next
// period from that late tick, and every later frame leaves that much later
// than the fixed schedule. The departure error is taken against the schedule
// the timer keeps; the fixed-schedule figure and the periods lost are
// printed too.
// Answered by an instant device: each block should follow its answer after
// D. The program's own time per block is the time from the moment it holds
// the answer's bytes to the moment the next frame has been handed to the
// network stack, less D. The device sees the same from outside: from writing
// an answer to receiving the next frame, less D and less the loopback round
// trip (measured between the same two threads before and after).
//
// The timer watches the clock for the last moments before each deadline, so
// the share of each transfer's time the program's thread was busy is printed
// too: what the precision costs.
//
// Figures with a limit are printed as a ratio to it (below 1 meets it).
//
// Usage: bench_transfer [blocks=2000] [T=5] [D=1] [blockSize=512]

#include "transfer/LinkHost.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Processor time this thread has used, in seconds.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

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
    std::vector<Clock::time_point> answers() const
    {
        std::lock_guard lock(m_mutex);
        return m_answers;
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
                std::lock_guard lock(m_mutex);
                m_answers.push_back(Clock::now());
            }
        }
    }

    bool m_answer;
    QTcpServer* m_server = nullptr;
    QByteArray m_pending;
    mutable std::mutex m_mutex;
    std::vector<Clock::time_point> m_arrivals;
    std::vector<Clock::time_point> m_answers;
};

// The loopback round trip between this thread and a peer on another thread
// that echoes one byte at once: what an answer and the next frame spend on
// the way, which is not the program's own time.
class Echo : public QObject {
public:
    quint16 listen()
    {
        m_server = new QTcpServer(this);
        m_server->listen(QHostAddress::LocalHost);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* peer = m_server->nextPendingConnection();
            peer->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            connect(peer, &QTcpSocket::readyRead, this, [peer] {
                const QByteArray b = peer->readAll();
                peer->write(b);
                peer->flush();
            });
        });
        return m_server->serverPort();
    }

private:
    QTcpServer* m_server = nullptr;
};

std::vector<double> roundTrips(int count)
{
    QThread thread;
    Echo echo;
    echo.moveToThread(&thread);
    thread.start();
    quint16 port = 0;
    QMetaObject::invokeMethod(&echo, [&] { port = echo.listen(); }, Qt::BlockingQueuedConnection);

    QTcpSocket socket;
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.waitForConnected(5000);
    std::vector<double> trips;
    QEventLoop loop;
    Clock::time_point sent;
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        socket.readAll();
        trips.push_back(msBetween(sent, Clock::now()));
        loop.quit();
    });
    for (int i = 0; i < count; ++i) {
        sent = Clock::now();
        socket.write("x", 1);
        socket.flush();
        loop.exec();
    }
    socket.close();
    QMetaObject::invokeMethod(&echo, [&] { echo.moveToThread(QCoreApplication::instance()->thread()); },
                              Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    return trips;
}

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
    std::vector<Clock::time_point> answersSent; // device side, as each answer is written
    std::vector<Clock::time_point> arrivals;   // device side, as each frame is complete
    Clock::time_point finishedAt;
    double busyShare = 0; // processor time of the program's thread over the transfer's time
    bool ok = false;
};

Run runTransfer(bool awaited, int blocks, int timeoutMs, int delayMs, int blockSize)
{
    QThread deviceThread;
    TimingDevice device(awaited);
    device.moveToThread(&deviceThread);
    deviceThread.start();
    quint16 port = 0;
    QMetaObject::invokeMethod(&device, [&] { port = device.listen(); }, Qt::BlockingQueuedConnection);

    TransferSettings s;
    s.protocol = QStringLiteral("BCC");
    s.waitAnswer = awaited;
    s.timeoutMs = timeoutMs;
    s.delayMs = delayMs;
    LinkHost host(LinkDescription::tcp(QStringLiteral("127.0.0.1"), port), s);
    Run run;
    // The link reports each frame once the network stack has it, and each
    // chunk of bytes as soon as they are read (an answer is one byte here).
    QObject::connect(&host, &LinkHost::frameWritten, [&] { run.departures.push_back(Clock::now()); });
    QObject::connect(&host, &LinkHost::bytesRead, [&] { run.answersRead.push_back(Clock::now()); });
    QObject::connect(&host.engine().tmrTimeout, &ToolkitTimer::OnTimer, [&] {
        run.ticks.push_back({Clock::now(), host.engine().Sequence});
    });
    QObject::connect(&host.engine(), &TransferEngine::stateChanged, [&](TransferEngine::State st) {
        if (st == TransferEngine::State::Finished)
            run.finishedAt = Clock::now();
    });
    QEventLoop loop;
    QObject::connect(&host, &LinkHost::finished, &loop, [&](bool ok) {
        run.ok = ok;
        loop.quit();
    });
    QVector<QByteArray> table{QByteArray()};
    for (int k = 1; k <= blocks; ++k)
        table << QByteArray(blockSize, char(k));
    const Clock::time_point startedAt = Clock::now();
    const double busyBefore = threadSeconds();
    host.send(table);
    loop.exec();
    run.busyShare = (threadSeconds() - busyBefore) / (msBetween(startedAt, Clock::now()) / 1000.0);

    // Let the last frame's bytes be taken in before reading the notes.
    QThread::msleep(50);
    run.arrivals = device.arrivals();
    run.answersSent = device.answers();
    QMetaObject::invokeMethod(&device, [&] { device.moveToThread(QCoreApplication::instance()->thread()); },
                              Qt::BlockingQueuedConnection);
    deviceThread.quit();
    deviceThread.wait();
    return run;
}

// What this machine gives any thread that sleeps: while the paced transfer
// runs, another thread sleeps to deadlines T apart, as a plain program
// pacing itself would, and notes how late it wakes each time. A virtual or
// busy machine holds sleeping threads back now and then, and the paced
// figures are read against this.
class Sleeper {
public:
    explicit Sleeper(int periodMs)
        : m_thread([this, periodMs] {
              auto deadline = Clock::now();
              while (!m_stop) {
                  deadline += std::chrono::milliseconds(periodMs);
                  std::this_thread::sleep_until(deadline);
                  m_lateness.push_back(msBetween(deadline, Clock::now()));
              }
          })
    {
    }
    std::vector<double> stop()
    {
        m_stop = true;
        m_thread.join();
        return m_lateness;
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<double> m_lateness;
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

// "median 0.085 ms = 0.85 of the 0.1 ms limit, p99 ..."
void printAgainstLimits(const char* what, const Spread& s, double medianLimit, double p99Limit)
{
    std::printf("%s: median %.3f ms = %.2f of the %.1f ms limit, p99 %.3f ms = %.2f of the %.1f ms limit, "
                "worst %.3f ms\n", what, s.median, s.median / medianLimit, medianLimit, s.p99,
                s.p99 / p99Limit, p99Limit, s.worst);
}

constexpr double MedianLimitMs = 0.1;
constexpr double P99LimitMs = 0.5;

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
    Sleeper sleeper(timeoutMs);
    const Run paced = runTransfer(false, blocks, timeoutMs, delayMs, blockSize);
    const Spread machine = spreadOf(sleeper.stop());
    if (!paced.ok || int(paced.arrivals.size()) != blocks + 1 || int(paced.departures.size()) != blocks + 1) {
        std::printf("paced transfer failed (%d frames seen)\n", int(paced.arrivals.size()));
        return 1;
    }
    // Everything counts from the start frame's departure, frame 0: its timer
    // period starts as it is written, so block k is due k periods and D later.
    const Clock::time_point t0 = paced.departures.front();
    std::vector<double> arrivalErrors, departureErrors;
    for (int k = 1; k <= blocks; ++k) {
        const double due = k * timeoutMs + delayMs;
        arrivalErrors.push_back(std::abs(msBetween(t0, paced.arrivals[k]) - due));
        departureErrors.push_back(std::abs(msBetween(t0, paced.departures[k]) - due));
    }
    // The schedule the timer keeps: a tick every T from the start frame,
    // until a tick comes a whole period or more late (the thread was held).
    // The timer does not make that period up but starts the next one from
    // the late tick. A tick that comes while the frame before still waits
    // out its delay is lost as well. Block k is due D after the deadline of
    // the tick that moved the transfer to it; against this schedule a late
    // frame counts once, and the frames after it are not late for it.
    std::vector<double> scheduleErrors;
    int lostPeriods = 0;
    int lastSequence = 0;
    double deadline = timeoutMs;
    for (const Tick& tick : paced.ticks) {
        const double tickAt = msBetween(t0, tick.at);
        if (tick.sequence == lastSequence)
            ++lostPeriods;
        else if (tick.sequence <= blocks)
            scheduleErrors.push_back(std::abs(msBetween(t0, paced.departures[tick.sequence]) - (deadline + delayMs)));
        lastSequence = tick.sequence;
        deadline += timeoutMs;
        if (tickAt >= deadline) {
            ++lostPeriods;
            deadline = tickAt + timeoutMs;
        }
    }
    if (int(scheduleErrors.size()) != blocks) {
        std::printf("paced transfer: %d blocks were moved to by a tick, not %d\n", int(scheduleErrors.size()), blocks);
        return 1;
    }
    const Spread d = spreadOf(departureErrors);
    const Spread sched = spreadOf(scheduleErrors);
    const Spread e = spreadOf(arrivalErrors);
    const double total = msBetween(t0, paced.finishedAt);
    const double ideal = double(blocks + 1) * timeoutMs;
    printAgainstLimits("paced, departure error against the timer's schedule", sched, MedianLimitMs, P99LimitMs);
    std::printf("paced, in the same seconds a thread sleeping to deadlines T apart woke late by: median %.3f ms, "
                "p99 %.3f ms, worst %.3f ms\n", machine.median, machine.p99, machine.worst);
    std::printf("paced, periods lost to a held thread (each shifts every later frame): %d\n", lostPeriods);
    printAgainstLimits("paced, departure error against k*T + D, shifted by them", d, MedianLimitMs, P99LimitMs);
    std::printf("paced, the fixed-schedule error at the device: median %.3f ms, p99 %.3f ms, worst %.3f ms\n",
                e.median, e.p99, e.worst);
    std::printf("paced, the program's thread was busy %.1f %% of the transfer (waits watched on the clock "
                "included)\n", 100.0 * paced.busyShare);
    std::printf("paced, total %.1f ms against (N+1)*T = %.0f ms: %+.3f %%\n", total, ideal,
                100.0 * (total - ideal) / ideal);

    // Answered at once: no time-out ever runs out, so only D, the way there
    // and back and the program's own time remain. The program's side gives
    // its own time directly; the device's side is the check from outside,
    // less the round trip measured before and after the transfer (the smaller
    // of the two medians, as the other program's moments on the machine only
    // ever lengthen it).
    const Spread rttBefore = spreadOf(roundTrips(1000));
    const Run answered = runTransfer(true, blocks, 1000, delayMs, blockSize);
    const Spread rttAfter = spreadOf(roundTrips(1000));
    const double rtt = std::min(rttBefore.median, rttAfter.median);
    std::printf("loopback round trip between the threads: median %.3f ms before, %.3f ms after the transfer\n",
                rttBefore.median, rttAfter.median);
    if (!answered.ok || int(answered.arrivals.size()) != blocks + 1 || int(answered.answersSent.size()) != blocks + 1
        || int(answered.answersRead.size()) != blocks + 1 || int(answered.departures.size()) != blocks + 1) {
        std::printf("answered transfer failed (%d frames seen)\n", int(answered.arrivals.size()));
        return 1;
    }
    std::vector<double> atDevice, inProgram;
    for (int k = 1; k <= blocks; ++k) {
        atDevice.push_back(msBetween(answered.answersSent[k - 1], answered.arrivals[k]) - delayMs - rtt);
        inProgram.push_back(msBetween(answered.answersRead[k - 1], answered.departures[k]) - delayMs);
    }
    printAgainstLimits("answered, own time per block: answer read to next frame written, beyond D",
                       spreadOf(inProgram), MedianLimitMs, P99LimitMs);
    std::printf("answered, the program's thread was busy %.1f %% of the transfer\n", 100.0 * answered.busyShare);
    printAgainstLimits("answered, the same at the device, beyond D and the round trip         ",
                       spreadOf(atDevice), MedianLimitMs, P99LimitMs);
    return 0;
}
