// What an awaited transfer of 64 blocks takes from "Enviar" to its verdict,
// over loopback TCP through LinkSession, against a device on its own thread that
// answers every BCC frame A ms after it has read it. The time is dominated by
// the device's answers and the inter-frame delay; the listening after the
// last answer (twice the longest answer time measured, bounded by Timeout)
// adds to it once per transfer. Run the same program built from two versions
// of the engine and compare the medians as a ratio.
//
// Prints the median, the shortest and the longest of the runs, and the median
// time from the last answer to the verdict.
//
// Usage: bench_settle [blocks=64] [answerMs=5] [T=200] [D=20] [runs=15]

#include "../Median.h"
#include "protocol/FrameReader.h"
#include "protocol/OrvaneUtils.h"
#include "tools/common/LinkSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <future>
#include <vector>

namespace {

// Answers every BCC frame with ACK, answerMs after reading it.
class Device : public QObject {
public:
    explicit Device(int answerMs) : m_answerMs(answerMs) {}
    quint16 listen()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        return m_server.serverPort();
    }

private:
    void read(QTcpSocket* s)
    {
        m_buffer += s->readAll();
        while (true) {
            const FrameReader::Result r = FrameReader::read(m_buffer, FrameFormat::Bcc);
            m_buffer.remove(0, r.consumed);
            if (!r.frame)
                break;
            QTimer::singleShot(m_answerMs, Qt::PreciseTimer, s, [s] { s->write(QByteArray(1, OrvaneUtils::ACK)); });
        }
    }

    int m_answerMs;
    QTcpServer m_server{this};   // moves to the device's thread with it
    QByteArray m_buffer;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
    const int blocks = arg(1, 64);
    const int answerMs = arg(2, 5);
    const int timeoutMs = arg(3, 200);
    const int delayMs = arg(4, 20);
    const int runs = arg(5, 15);

    QThread deviceThread;
    deviceThread.start();
    Device device(answerMs);
    device.moveToThread(&deviceThread);
    std::promise<quint16> portPromise;
    QMetaObject::invokeMethod(&device, [&] { portPromise.set_value(device.listen()); });
    const quint16 port = portPromise.get_future().get();

    QVector<QByteArray> table(blocks + 1);
    for (int k = 1; k <= blocks; ++k)
        table[k] = QByteArray(512, char(k));
    TransferSettings settings;
    settings.protocol = FrameFormat::Bcc;
    settings.waitAnswer = true;
    settings.timeoutMs = timeoutMs;
    settings.delayMs = delayMs;

    std::vector<double> totals, tails;
    for (int run = 0; run < runs; ++run) {
        LinkSession host(LinkDescription::tcp(QStringLiteral("127.0.0.1"), port), settings, blocks, 512, {});
        QElapsedTimer clock;
        qint64 lastAnswerNs = -1;
        QObject::connect(&host.engine(), &TransferEngine::frameEvent, [&](TransferEngine::FrameEvent e, int n) {
            if (e == TransferEngine::FrameEvent::Accepted && n == blocks)
                lastAnswerNs = clock.nsecsElapsed();
        });
        bool ok = false;
        QEventLoop loop;
        QObject::connect(&host, &LinkSession::finished, &loop, [&](const LinkSession::Verdict& verdict) {
            ok = verdict.ok();
            loop.quit();
        });
        clock.start();
        host.send(table);
        loop.exec();
        const double total = double(clock.nsecsElapsed()) / 1e6;
        if (!ok) {
            std::fprintf(stderr, "run %d did not succeed\n", run);
            return 1;
        }
        totals.push_back(total);
        tails.push_back(total - double(lastAnswerNs) / 1e6);
    }
    deviceThread.quit();
    deviceThread.wait();

    std::printf("%d blocks, device answers after %d ms, T=%d ms, D=%d ms, %d runs\n", blocks, answerMs, timeoutMs,
                delayMs, runs);
    std::printf("transfer: median %.1f ms (shortest %.1f, longest %.1f)\n", median(totals),
                *std::min_element(totals.begin(), totals.end()), *std::max_element(totals.begin(), totals.end()));
    std::printf("last answer to verdict: median %.1f ms\n", median(tails));
    return 0;
}
