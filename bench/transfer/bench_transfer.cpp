// How closely a transfer keeps its timing, over loopback TCP through
// LinkHost to a device on its own thread that timestamps every frame.
//
// Paced (answers not awaited): frame k should leave at k*T + D after the
// start frame and the transfer should end at (N+1)*T; the departure error is
// taken at the write.
// Answered by an instant device: each block should follow its answer after
// D. At the device, the time from writing an answer to receiving the next
// frame, less D and less the loopback round trip (measured beforehand between
// the same two threads), is the program's own time per block; the program's
// side gives the same from reading the answer to writing the next frame.
//
// Usage: bench_transfer [blocks=2000] [T=5] [D=1] [blockSize=512]

#include "transfer/LinkHost.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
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

struct Run {
    std::vector<Clock::time_point> departures; // program side, as each frame is written
    std::vector<Clock::time_point> answersRead; // program side, as each answer is taken in
    std::vector<Clock::time_point> answersSent; // device side, as each answer is written
    std::vector<Clock::time_point> arrivals;   // device side, as each frame is complete
    Clock::time_point finishedAt;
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
    // A frame is written right after its log line.
    QObject::connect(&host, &LinkHost::logAdded, [&](const QString& line) {
        const Clock::time_point now = Clock::now();
        if (line.startsWith(QLatin1String("Enviando")) || line.startsWith(QLatin1String("enviando")))
            run.departures.push_back(now);
        else if (line == QLatin1String("[06]")) // the answer's line, logged as it is taken in
            run.answersRead.push_back(now);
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
    host.send(table);
    loop.exec();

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
    const Run paced = runTransfer(false, blocks, timeoutMs, delayMs, blockSize);
    if (!paced.ok || int(paced.arrivals.size()) != blocks + 1 || int(paced.departures.size()) != blocks + 1) {
        std::printf("paced transfer failed (%d frames seen)\n", int(paced.arrivals.size()));
        return 1;
    }
    // Everything counts from the start frame's departure.
    const Clock::time_point t0 = paced.departures.front();
    std::vector<double> arrivalErrors, departureErrors;
    for (int k = 1; k <= blocks; ++k) {
        const double due = k * timeoutMs + delayMs;
        arrivalErrors.push_back(std::abs(msBetween(t0, paced.arrivals[k]) - due));
        departureErrors.push_back(std::abs(msBetween(t0, paced.departures[k]) - due));
    }
    // Each frame against the one before it: a period lost while the machine
    // ran something else is not made up for (as with the toolkit's timer), so
    // one late frame shifts every later one on the absolute schedule.
    std::vector<double> intervalErrors;
    for (int k = 2; k <= blocks; ++k)
        intervalErrors.push_back(std::abs(msBetween(paced.departures[k - 1], paced.departures[k]) - timeoutMs));
    const Spread d = spreadOf(departureErrors);
    const Spread iv = spreadOf(intervalErrors);
    const Spread e = spreadOf(arrivalErrors);
    const double total = msBetween(t0, paced.finishedAt);
    const double ideal = double(blocks + 1) * timeoutMs;
    std::printf("paced, departure error against k*T + D: median %.3f ms, p99 %.3f ms, worst %.3f ms "
                "(targets: median < 0.1, p99 < 0.5)\n", d.median, d.p99, d.worst);
    std::printf("paced, departure error against the frame before + T: median %.3f ms, p99 %.3f ms, worst %.3f ms\n",
                iv.median, iv.p99, iv.worst);
    std::printf("paced, the same at the device:          median %.3f ms, p99 %.3f ms, worst %.3f ms\n",
                e.median, e.p99, e.worst);
    std::printf("paced, total %.1f ms against (N+1)*T = %.0f ms: %+.3f %%\n", total, ideal,
                100.0 * (total - ideal) / ideal);

    // Answered at once: no time-out ever runs out, so only D, the way there
    // and back and the program's own time remain.
    const Spread rtt = spreadOf(roundTrips(1000));
    std::printf("loopback round trip between the threads: median %.3f ms, p99 %.3f ms\n", rtt.median, rtt.p99);
    const Run answered = runTransfer(true, blocks, 1000, delayMs, blockSize);
    if (!answered.ok || int(answered.arrivals.size()) != blocks + 1 || int(answered.answersSent.size()) != blocks + 1
        || int(answered.answersRead.size()) != blocks + 1 || int(answered.departures.size()) != blocks + 1) {
        std::printf("answered transfer failed (%d frames seen)\n", int(answered.arrivals.size()));
        return 1;
    }
    std::vector<double> atDevice, inProgram;
    for (int k = 1; k <= blocks; ++k) {
        atDevice.push_back(msBetween(answered.answersSent[k - 1], answered.arrivals[k]) - delayMs - rtt.median);
        inProgram.push_back(msBetween(answered.answersRead[k - 1], answered.departures[k]) - delayMs);
    }
    const Spread o = spreadOf(atDevice);
    const Spread p = spreadOf(inProgram);
    std::printf("answered, own time per block beyond D and the round trip (at the device): median %.3f ms, "
                "p99 %.3f ms, worst %.3f ms (targets: median < 0.1, p99 < 0.5)\n", o.median, o.p99, o.worst);
    std::printf("answered, from the answer taken in to the next frame written, beyond D:   median %.3f ms, "
                "p99 %.3f ms, worst %.3f ms\n", p.median, p.p99, p.worst);
    return 0;
}
