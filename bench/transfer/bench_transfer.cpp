// How closely a transfer keeps its timing, over loopback TCP through
// LinkHost to a device on its own thread that timestamps every frame.
//
// Paced (answers not awaited): frame k should leave at k*T + D after the
// start frame and the transfer should end at (N+1)*T.
// Answered by an instant device: each block should follow its answer after
// D; whatever comes on top is the program's own time per block.
//
// Usage: bench_transfer [blocks=200] [T=20] [D=5] [blockSize=512]

#include "transfer/LinkHost.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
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

struct Run {
    std::vector<Clock::time_point> departures; // program side, as each frame is written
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
        if (line.startsWith(QLatin1String("Enviando")) || line.startsWith(QLatin1String("enviando")))
            run.departures.push_back(Clock::now());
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
    QMetaObject::invokeMethod(&device, [&] { device.moveToThread(QCoreApplication::instance()->thread()); },
                              Qt::BlockingQueuedConnection);
    deviceThread.quit();
    deviceThread.wait();
    return run;
}

struct Spread {
    double median = 0, worst = 0, mean = 0;
};

Spread spreadOf(std::vector<double> v)
{
    Spread s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.worst = std::max(std::abs(v.front()), std::abs(v.back()));
    for (double x : v)
        s.mean += x;
    s.mean /= double(v.size());
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int blocks = args.value(1, QStringLiteral("200")).toInt();
    const int timeoutMs = args.value(2, QStringLiteral("20")).toInt();
    const int delayMs = args.value(3, QStringLiteral("5")).toInt();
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
        arrivalErrors.push_back(msBetween(t0, paced.arrivals[k]) - due);
        departureErrors.push_back(msBetween(t0, paced.departures[k]) - due);
    }
    const Spread e = spreadOf(arrivalErrors);
    const Spread d = spreadOf(departureErrors);
    const double total = msBetween(t0, paced.finishedAt);
    const double ideal = double(blocks + 1) * timeoutMs;
    std::printf("paced: error against k*T + D at the device: median %+.3f ms, worst %.3f ms (target < 1 ms)\n",
                e.median, e.worst);
    std::printf("paced: error against k*T + D at the write:  median %+.3f ms, worst %.3f ms\n",
                d.median, d.worst);
    std::printf("paced: total %.1f ms against (N+1)*T = %.0f ms: %+.3f %% (target within 0.5 %%)\n",
                total, ideal, 100.0 * (total - ideal) / ideal);

    // Answered at once: no time-out ever runs out, so only D and our own time remain.
    const Run answered = runTransfer(true, blocks, 1000, delayMs, blockSize);
    if (!answered.ok || int(answered.arrivals.size()) != blocks + 1) {
        std::printf("answered transfer failed (%d frames seen)\n", int(answered.arrivals.size()));
        return 1;
    }
    std::vector<double> overheads;
    for (int k = 1; k <= blocks; ++k)
        overheads.push_back(msBetween(answered.arrivals[k - 1], answered.arrivals[k]) - delayMs);
    const Spread o = spreadOf(overheads);
    std::printf("answered: time per block beyond D: median %.3f ms, mean %.3f ms, worst %.3f ms (target < 1 ms)\n",
                o.median, o.mean, o.worst);
    return 0;
}
