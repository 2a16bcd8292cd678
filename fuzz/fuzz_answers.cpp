// The answer handling on anything a device or gateway may send. A transfer is
// driven through an in-memory link whose reads return the input's chunks, in
// BCC or CRC16, with answers awaited, mixed with the time-out and delay ticks
// and the link going away. After every event: the frame number never skips or
// goes back, the receive buffer stays bounded, a waiting state always has its
// timer running, and an ending is logged as what it was. At the end, the
// timers alone must bring the transfer to its end.
//
// Input: a byte of settings (bit 0 CRC16, bits 1-2 blocks - 1, bits 3-4 own
// group, bits 5-6 own identifier), then events: 0 chunk (length, bytes),
// 1 time-out tick, 2 delay tick, 3 link gone, 4 long chunk (length, repeats,
// bytes: the bytes repeated 256 x repeats times).

#include "FuzzCheck.h"
#include "protocol/FrameReader.h"
#include "transfer/TransferEngine.h"
#include "transfer/TransferHost.h"

#include <cstdint>
#include <utility>

namespace {

using State = TransferEngine::State;

const QString SuccessLine = QStringLiteral("Dados transmitidos com sucesso");
const QString AbortLine = QStringLiteral("Erro ao transmitir os dados");

class ChunkHost : public TransferHost {
public:
    TransferSettings settings;
    TransferEngine* engine = nullptr;
    QByteArray pending;
    QByteArray lastFrame;
    QString lastLine;
    int lines = 0;
    int frames = 0;
    int successLines = 0;
    bool open = false;

    TransferSettings transferSettings() const override { return settings; }
    void logAdd(const QString& line) override
    {
        ++lines;
        lastLine = line;
        successLines += line == SuccessLine;
    }
    void logAppend(const QString& suffix) override { lastLine += suffix; }
    void progressStart(int) override {}
    void progressPosition(int) override {}
    void progressHide() override {}
    void statusText(const QString&) override {}
    void beginOpen() override
    {
        open = true;
        engine->openFinished(true);
    }
    void writeFrame(const QByteArray& frame) override
    {
        FUZZ_REQUIRE(open);
        FUZZ_REQUIRE(!frame.isEmpty());
        lastFrame = frame;
        ++frames;
    }
    QByteArray readAll() override { return std::exchange(pending, QByteArray()); }
    void closeAfterSuccess() override { close(); }
    void closeNow() override { close(); }
    void close()
    {
        if (!std::exchange(open, false))
            return;
        engine->linkClosed();
    }
};

bool ended(State s)
{
    return s == State::Finished || s == State::Aborted;
}

// The frame on the wire is the one for the frame number in hand: the start
// frame for 0, block n for n.
void checkFrameInHand(const TransferEngine& e, const ChunkHost& host)
{
    const auto format = host.settings.protocol == QLatin1String("BCC") ? FrameReader::Format::Bcc
                                                                        : FrameReader::Format::Crc16;
    const FrameReader::Result r = FrameReader::read(host.lastFrame, format);
    FUZZ_REQUIRE(r.frame && r.frame->ok() && r.consumed == host.lastFrame.size());
    FUZZ_REQUIRE(r.frame->number == std::uint8_t(e.Sequence));
    FUZZ_REQUIRE(r.frame->count == std::uint8_t(e.blockCount()));
    FUZZ_REQUIRE(r.frame->data == (e.Sequence == 0 ? OrvaneUtils::StartData : e.blocks().at(e.Sequence)));
}

// What must hold between any two events.
void checkInvariants(const TransferEngine& e, const ChunkHost& host, int sequenceBefore)
{
    FUZZ_REQUIRE(e.Sequence == sequenceBefore || e.Sequence == sequenceBefore + 1);
    FUZZ_REQUIRE(e.Sequence <= e.blockCount() + 1);
    FUZZ_REQUIRE(e.RxBuffer.size() <= TransferEngine::MaxAnswerLength + 1);
    FUZZ_REQUIRE(e.Retries >= 0 && e.Retries <= TransferEngine::RetryLimit);
    switch (e.state()) {
    case State::AwaitingAnswer:
        // Without a running time-out a silent device would hold the transfer for good.
        FUZZ_REQUIRE(e.tmrTimeout.enabled());
        FUZZ_REQUIRE(host.open && !e.Stopped);
        checkFrameInHand(e, host);
        break;
    case State::Delaying:
        FUZZ_REQUIRE(e.tmrDelay.enabled());
        FUZZ_REQUIRE(host.open && !e.Stopped);
        break;
    case State::Finished:
        // Success only when every block was accepted.
        FUZZ_REQUIRE(e.Sequence == e.blockCount() + 1);
        FUZZ_REQUIRE(host.successLines == 1 && host.lastLine == SuccessLine);
        FUZZ_REQUIRE(e.Stopped && !host.open);
        FUZZ_REQUIRE(!e.tmrTimeout.enabled());
        break;
    case State::Aborted:
        FUZZ_REQUIRE(host.successLines == 0 && host.lastLine == AbortLine);
        FUZZ_REQUIRE(e.Stopped && !host.open && e.RxBuffer.isEmpty());
        FUZZ_REQUIRE(!e.tmrTimeout.enabled() && !e.tmrDelay.enabled());
        break;
    case State::Pacing:
    case State::Idle:
    case State::Opening:
        // Answers are awaited and the link opens at once: never here.
        FUZZ_REQUIRE(false);
    }
}

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_pos >= m_size; }
    std::uint8_t byte() { return atEnd() ? 0 : m_data[m_pos++]; }
    QByteArray bytes(std::size_t n)
    {
        n = std::min(n, m_size - m_pos);
        QByteArray out(reinterpret_cast<const char*>(m_data + m_pos), qsizetype(n));
        m_pos += n;
        return out;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::makeApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in(data, size);
    const std::uint8_t setup = in.byte();

    ChunkHost host;
    host.settings.protocol = (setup & 1) ? QStringLiteral("CRC16") : QStringLiteral("BCC");
    host.settings.waitAnswer = true;
    host.settings.srcGroup = (setup >> 3) & 3;
    host.settings.srcId = (setup >> 5) & 3;
    host.settings.timeoutMs = 1000;
    host.settings.delayMs = 1000;
    TransferEngine engine(host);
    host.engine = &engine;

    const int blocks = ((setup >> 1) & 3) + 1;
    QVector<QByteArray> table{QByteArray()};
    for (int k = 1; k <= blocks; ++k)
        table << QByteArray(8, char(k));
    FUZZ_REQUIRE(engine.setBlocks(table));
    engine.BtnEnviarClick();
    FUZZ_REQUIRE(engine.state() == State::AwaitingAnswer && host.frames == 1);

    while (!in.atEnd() && !ended(engine.state())) {
        const int before = engine.Sequence;
        const int framesBefore = host.frames;
        switch (in.byte() % 5) {
        case 0: {
            host.pending = in.bytes(in.byte());
            const qsizetype n = host.pending.size();
            engine.dataAvailable();
            // At most one frame per byte: an answer writes at most one frame.
            FUZZ_REQUIRE(host.frames - framesBefore <= std::max<qsizetype>(n, 0));
            break;
        }
        case 1:
            // A timer only fires while it runs.
            if (engine.tmrTimeout.enabled())
                emit engine.tmrTimeout.OnTimer();
            FUZZ_REQUIRE(host.frames - framesBefore <= 1);
            break;
        case 2:
            if (engine.tmrDelay.enabled())
                emit engine.tmrDelay.OnTimer();
            FUZZ_REQUIRE(host.frames - framesBefore <= 1);
            break;
        case 3:
            host.close();
            FUZZ_REQUIRE(engine.state() == State::Aborted);
            break;
        case 4: {
            const int length = in.byte();
            const int repeats = in.byte() % 8 + 1;
            const QByteArray pattern = in.bytes(std::size_t(length));
            // Enough to pass the longest answer, and no more.
            host.pending = pattern.repeated(256 * repeats).left(TransferEngine::MaxAnswerLength + 4096);
            engine.dataAvailable();
            break;
        }
        }
        checkInvariants(engine, host, before);
    }

    // Silence from here on: the time-outs, with the delays between frames, end
    // every transfer. Each frame is written at most four times.
    const int bound = (blocks + 1) * 2 * (TransferEngine::RetryLimit + 2);
    for (int tick = 0; tick < bound && !ended(engine.state()); ++tick) {
        const int before = engine.Sequence;
        if (engine.state() == State::Delaying)
            emit engine.tmrDelay.OnTimer();
        else
            emit engine.tmrTimeout.OnTimer();
        checkInvariants(engine, host, before);
    }
    FUZZ_REQUIRE(ended(engine.state()));
    return 0;
}
