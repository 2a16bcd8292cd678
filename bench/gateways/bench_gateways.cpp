// What an RFC 2217 link costs against raw TCP to the same device: one
// ser2net (started here, on 127.0.0.1) with a raw port and an RFC 2217 port
// in front of one device on a pseudo-terminal that reads at the port's rate
// (115200 bit/s), answering every frame. The same BCC transfer, answers
// awaited, runs through each port in turn, `rounds` times; each transfer is
// timed from send to the end (connect, negotiation and drain included).
//
// Figures: each round's times, and the ratio RFC 2217 / raw of the medians.
//
// Usage: bench_gateways [blocks=40] [blockSize=256] [rounds=5]

#include "../Median.h"
#include "tests/support/HexRecords.h"
#include "tests/support/PtyDevice.h"
#include "tests/support/Ser2Net.h"
#include "tools/common/LinkSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Baud = 115200;

// Milliseconds for one transfer, or -1 when it failed.
double transfer(quint16 port, GatewayProtocol protocol, const TransferSettings& settings,
                const QVector<QByteArray>& blocks)
{
    LinkSession host(LinkDescription::tcp(QStringLiteral("127.0.0.1"), port, protocol, Baud), settings,
                     int(blocks.size()) - 1, int(blocks.value(1).size()), {});
    QEventLoop loop;
    bool ok = false;
    QObject::connect(&host, &LinkSession::finished, &loop, [&](const LinkSession::Verdict& verdict) {
        ok = verdict.ok();
        loop.quit();
    });
    QElapsedTimer clock;
    clock.start();
    host.send(blocks);
    loop.exec();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    return ok ? ms : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int blockCount = args.size() > 1 ? args[1].toInt() : 40;
    const int blockSize = args.size() > 2 ? args[2].toInt() : 256;
    const int rounds = args.size() > 3 ? args[3].toInt() : 5;
    if (!Ser2Net::installed()) {
        std::fprintf(stderr, "ser2net is not installed\n");
        return 2;
    }

    PtyDevice device(FrameFormat::Bcc, Baud);
    Ser2Net gateway;
    const quint16 rawPort = gateway.add(QStringLiteral("tcp"), device.path(), Baud);
    const quint16 rfcPort = gateway.add(QStringLiteral("telnet(rfc2217),tcp"), device.path(), 9600);
    if (!device.ok() || !gateway.start()) {
        std::fprintf(stderr, "cannot start: %s\n", qPrintable(gateway.failure()));
        return 2;
    }

    // An image with 0xFF in it, as firmware has: the RFC 2217 link doubles it.
    QByteArray image = HexRecords::sampleImage(blockCount * blockSize);
    for (int i = 0; i < image.size(); i += 31)
        image[i] = char(0xFF);
    QVector<QByteArray> blocks{QByteArray()};
    for (int k = 0; k < blockCount; ++k)
        blocks << image.mid(qsizetype(k) * blockSize, blockSize);
    TransferSettings settings;
    settings.waitAnswer = true;
    settings.timeoutMs = 2000;
    settings.delayMs = 1;

    std::printf("%d blocks of %d bytes, BCC, answers awaited, device at %d bit/s behind ser2net\n", blockCount,
                blockSize, Baud);
    std::printf("round  raw ms    rfc2217 ms\n");
    std::vector<double> raw, rfc;
    for (int r = 0; r < rounds; ++r) {
        const double a = transfer(rawPort, GatewayProtocol::Raw, settings, blocks);
        QThread::msleep(200);   // ser2net lets go of the device
        const double b = transfer(rfcPort, GatewayProtocol::Rfc2217, settings, blocks);
        QThread::msleep(200);
        std::printf("%5d  %8.1f  %10.1f\n", r + 1, a, b);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "a transfer failed\n");
            return 1;
        }
        raw.push_back(a);
        rfc.push_back(b);
    }
    std::printf("median raw %.1f ms, rfc2217 %.1f ms: ratio rfc2217/raw %.3f\n", median(raw), median(rfc),
                median(rfc) / median(raw));
    return 0;
}
