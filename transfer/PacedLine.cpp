#include "transfer/PacedLine.h"

#include "protocol/WireTime.h"
#include "transfer/TransferEngine.h"

#include <algorithm>
#include <climits>

namespace PacedLine {

namespace {

// `envelopeMs`: the time each frame holds the line besides its bytes.
std::optional<Misfit> fit(int baud, qint64 envelopeMs, const TransferSettings& settings,
                          const QVector<QByteArray>& blocks)
{
    const int count = int(blocks.size()) - 1;
    if (count < 1 || baud <= 0)
        return std::nullopt;
    qsizetype largest = 0;
    for (int k = 1; k <= count; ++k)
        largest = std::max(largest, blocks[k].size());
    const qsizetype frameBytes = TransferEngine::frameOf(settings, 1, count, QByteArray(largest, '\0')).size();

    // The engine uses values below 1 ms as 1 ms.
    const qint64 period = std::max(1, settings.timeoutMs);
    if (settings.waitAnswer) {
        const qsizetype answer = answerBytes(settings.protocol.value_or(FrameFormat::Crc16));
        const qint64 round = WireTime::ms(frameBytes, baud) + envelopeMs + WireTime::ms(answer, baud);
        if (round <= period)
            return std::nullopt;
        return Misfit{int(std::min<qint64>(round, INT_MAX)), int(period), baud, true};
    }
    const qint64 delay = std::max(1, settings.delayMs);
    // A tick that falls into the delay is skipped: the next block leaves on
    // the first tick after the delay has ended.
    const qint64 spacing = (delay / period + 1) * period;
    const qint64 frame = WireTime::ms(frameBytes, baud) + envelopeMs;
    if (frame <= spacing)
        return std::nullopt;
    return Misfit{int(std::min<qint64>(frame, INT_MAX)), int(std::min<qint64>(spacing, INT_MAX)), baud};
}

} // namespace

std::optional<Misfit> check(bool serial, int baud, int rtsMs, const TransferSettings& settings,
                            const QVector<QByteArray>& blocks)
{
    if (!serial)
        return std::nullopt;
    return fit(baud, 2 * qint64(std::max(1, rtsMs)), settings, blocks);
}

std::optional<Misfit> check(const LinkDescription& link, const TransferSettings& settings,
                            const QVector<QByteArray>& blocks)
{
    if (link.kind == LinkDescription::Kind::Serial)
        return check(true, link.baudrate, link.rtsMs, settings, blocks);
    // A gateway's line: its rate as stated, its direction control its own.
    auto misfit = fit(link.gatewayBaud, 0, settings, blocks);
    if (misfit)
        misfit->gateway = true;
    return misfit;
}

QString logLine(const Misfit& m)
{
    if (m.awaited)
        return QStringLiteral("Atenção: cada bloco e a sua resposta ocupam a linha por %1 ms a %2 bps (RTS "
                              "incluído), mais do que o Timeout de %3 ms: as respostas vão chegar depois do "
                              "Timeout. Um Timeout de %4 ms ou mais é suficiente.")
            .arg(QString::number(m.frameMs), QString::number(m.baud), QString::number(m.spacingMs),
                 QString::number(m.smallestTimeoutMs()));
    return QStringLiteral("Atenção: cada bloco ocupa a linha por %1 ms a %2 bps (RTS incluído), mais do que "
                          "os %3 ms entre um bloco e o seguinte: os blocos vão se acumular e a transmissão "
                          "levará o tempo da linha. Um Timeout de %4 ms ou mais é suficiente.")
        .arg(QString::number(m.frameMs), QString::number(m.baud), QString::number(m.spacingMs),
             QString::number(m.smallestTimeoutMs()));
}

QString warning(const Misfit& m)
{
    if (m.awaited)
        return QStringLiteral("each block and its answer hold %5 for %1 ms at %2 bit/s, longer than the "
                              "%3 ms timeout: every answer would come after its timeout; a timeout of %4 ms or "
                              "more fits")
            .arg(QString::number(m.frameMs), QString::number(m.baud), QString::number(m.spacingMs),
                 QString::number(m.smallestTimeoutMs()),
                 m.gateway ? QStringLiteral("the gateway's serial line")
                           : QStringLiteral("the serial line (RTS lead and hold included)"));
    if (m.gateway)
        return QStringLiteral("each block holds the gateway's serial line for %1 ms at %2 bit/s, longer "
                              "than the %3 ms between paced blocks: blocks queue up in the gateway, which may drop "
                              "some, and the transfer takes the line's time; a timeout of %4 ms or more fits")
            .arg(QString::number(m.frameMs), QString::number(m.baud), QString::number(m.spacingMs),
                 QString::number(m.smallestTimeoutMs()));
    return QStringLiteral("each block holds the serial line for %1 ms at %2 bit/s (RTS lead and hold "
                          "included), longer than the %3 ms between paced blocks: blocks queue up and the "
                          "transfer takes the line's time; a timeout of %4 ms or more fits")
        .arg(QString::number(m.frameMs), QString::number(m.baud), QString::number(m.spacingMs),
             QString::number(m.smallestTimeoutMs()));
}

} // namespace PacedLine
