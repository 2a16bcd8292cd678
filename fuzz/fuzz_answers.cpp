// The answer handling on anything a device or gateway may send. A transfer is
// driven through an in-memory link whose reads return the input's chunks, in
// BCC or CRC16, with answers awaited, mixed with the time-out and delay ticks
// and the link going away. After every event: the frame number never skips or
// goes back, the receive buffer never runs more than a byte past the end its
// own length field announces (so it stays bounded by the longest answer), a
// waiting state always has its timer running, and an ending is logged as what
// it was. At the end, the timers alone must bring the transfer to its end.
//
// One engine serves every input, as the window's engine serves one transfer
// after another: each input is a new transfer on it, which starts from the
// same state as on a new engine (checked), so an input's outcome does not
// depend on the inputs before it. Building an engine and its two timers per
// input cost more than the transfer itself.
//
// Time is the input's own: the engine's clock moves on by the interval of each
// timer tick and by the wire time of each frame written, so that a device
// refusing frames for long enough ends the transfer in the same way on every
// run, whatever the machine's speed.
//
// Input: a byte of settings (bit 0 CRC16, bits 1-2 blocks - 1, bits 3-4 own
// group, bits 5-6 own identifier), then events: 0 chunk (length, bytes),
// 1 time-out tick, 2 delay tick, 3 link gone, 4 long chunk (length, repeats,
// bytes: the bytes repeated to fill 64 x repeats bytes, up to 512).

#include "FuzzCheck.h"
#include "protocol/FrameReader.h"
#include "transfer/Link.h"
#include "transfer/TransferEngine.h"
#include "transfer/TransferHost.h"

#include <cstdint>
#include <utility>

namespace {

using State = TransferEngine::State;

const QString SuccessLine = QStringLiteral("Dados transmitidos com sucesso");
const QString AbortLine = QStringLiteral("Erro ao transmitir os dados");

// The answers' settings: every tick moves the input's time on by a second.
constexpr int TickMs = 1000;
// A short frame's time on the wire: 17 bytes at 19200 baud take about 9 ms.
constexpr qint64 FrameWireMs = 10;

// The long-chunk event fills this many bytes for each of its repeats.
constexpr qsizetype LongChunkStep = 64;

constexpr qsizetype AnswerDataAt = Crc16At::Data;

class ChunkHost : public Link, public TransferHost {
public:
    TransferSettings settings;
    TransferEngine* engine = nullptr;
    QByteArray pending;
    QByteArray lastFrame;
    QString lastLine;       // as logAdd gave it
    bool appended = false;  // something was appended to it since
    int frames = 0;
    int successLines = 0;
    bool linkOpen = false;
    qint64 now = 0;         // the input's time, milliseconds
    int checkedFrames = -1; // the frame in hand last checked: frames written
    int checkedSequence = -1; // and its number

    // Ready for the next transfer: nothing read, logged or written yet.
    void reset(const TransferSettings& s)
    {
        settings = s;
        pending.clear();
        lastFrame.clear();
        lastLine.clear();
        appended = false;
        frames = 0;
        successLines = 0;
        linkOpen = false;
        now = 0;
        checkedFrames = checkedSequence = -1;
    }

    TransferSettings transferSettings() const override { return settings; }
    void logAdd(const QString& line) override
    {
        lastLine = line;
        appended = false;
        successLines += line == SuccessLine;
    }
    void logAppend(const QString& suffix) override { appended = appended || !suffix.isEmpty(); }
    void progressStart(int) override {}
    void progressPosition(int) override {}
    void progressHide() override {}
    void statusText(const QString&) override {}
    bool active() const override { return linkOpen; }
    void open() override
    {
        linkOpen = true;
        emit opened();
    }
    void write(const QByteArray& frame) override
    {
        FUZZ_REQUIRE(linkOpen);
        FUZZ_REQUIRE(!frame.isEmpty());
        lastFrame = frame;
        ++frames;
        now += FrameWireMs;
    }
    QByteArray readAll() override { return std::exchange(pending, QByteArray()); }
    void drain() override { emit drained(true, QString()); }
    void closeAfterSuccess() override { close(); }
    void close() override
    {
        if (!std::exchange(linkOpen, false))
            return;
        emit closed();
    }
    bool lastLineIs(const QString& line) const { return lastLine == line && !appended; }
};

bool ended(State s)
{
    return s == State::Finished || s == State::Aborted;
}

// The frame on the wire is the one for the frame number in hand: the start
// frame for 0, block n for n. Checked again only when a frame was written or
// the number moved since: nothing else changes either.
void checkFrameInHand(const TransferEngine& e, ChunkHost& host)
{
    if (host.checkedFrames == host.frames && host.checkedSequence == e.Sequence)
        return;
    host.checkedFrames = host.frames;
    host.checkedSequence = e.Sequence;
    const auto format = host.settings.protocol.value_or(FrameFormat::Crc16);
    const FrameReader::Result r = FrameReader::read(host.lastFrame, format);
    FUZZ_REQUIRE(r.frame && r.frame->ok() && r.consumed == host.lastFrame.size());
    FUZZ_REQUIRE(r.frame->number == std::uint8_t(e.Sequence));
    FUZZ_REQUIRE(r.frame->count == std::uint8_t(e.blockCount()));
    FUZZ_REQUIRE(r.frame->data == (e.Sequence == 0 ? OrvaneUtils::StartData : e.blocks().at(e.Sequence)));
}

// Once past its header, an answer in the buffer grows at most to one byte
// past its ETX, wherever its length field puts that. With the largest length
// that is the bound below; a small length shows the same rule with a few
// bytes of input.
void checkBufferBound(const QByteArray& rx)
{
    FUZZ_REQUIRE(rx.size() <= TransferEngine::MaxAnswerLength + 1);
    if (rx.size() <= AnswerDataAt + 1)
        return;
    const qsizetype announced = 256 * quint8(rx[Crc16At::LengthHigh]) + quint8(rx[Crc16At::LengthLow]);
    FUZZ_REQUIRE(rx.size() <= AnswerDataAt + announced + 2);
}

// What must hold between any two events.
void checkInvariants(const TransferEngine& e, ChunkHost& host, int sequenceBefore)
{
    FUZZ_REQUIRE(e.Sequence == sequenceBefore || e.Sequence == sequenceBefore + 1);
    FUZZ_REQUIRE(e.Sequence <= e.blockCount() + 1);
    checkBufferBound(e.RxBuffer);
    FUZZ_REQUIRE(e.Retries >= 0 && e.Retries <= TransferEngine::RetryLimit);
    switch (e.state()) {
    case State::AwaitingAnswer:
        // Without a running time-out a silent device would hold the transfer for good.
        FUZZ_REQUIRE(e.tmrTimeout.enabled());
        FUZZ_REQUIRE(host.linkOpen && !e.Stopped);
        checkFrameInHand(e, host);
        break;
    case State::Delaying:
        FUZZ_REQUIRE(e.tmrDelay.enabled());
        FUZZ_REQUIRE(host.linkOpen && !e.Stopped);
        break;
    case State::Quiet:
    case State::Draining:
        // After a time-out, and after the last answer (the link drains at
        // once here): the time-out's timer ends the wait.
        FUZZ_REQUIRE(e.tmrTimeout.enabled());
        FUZZ_REQUIRE(host.linkOpen && !e.Stopped);
        break;
    case State::Finished:
        // Success only when every block was accepted.
        FUZZ_REQUIRE(e.Sequence == e.blockCount() + 1);
        FUZZ_REQUIRE(host.successLines == 1 && host.lastLineIs(SuccessLine));
        FUZZ_REQUIRE(e.Stopped && !host.linkOpen);
        FUZZ_REQUIRE(!e.tmrTimeout.enabled());
        break;
    case State::Aborted:
        FUZZ_REQUIRE(host.successLines == 0 && host.lastLineIs(AbortLine));
        FUZZ_REQUIRE(e.Stopped && !host.linkOpen && e.RxBuffer.isEmpty());
        FUZZ_REQUIRE(!e.tmrTimeout.enabled() && !e.tmrDelay.enabled());
        break;
    case State::Pacing:
    case State::Idle:
    case State::Opening:
        // Answers are awaited, the link opens at once: never here.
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

// The engine and its link, built once for the whole run (see above).
struct Rig {
    ChunkHost host;
    TransferEngine engine{host, host};
    Rig()
    {
        host.engine = &engine;
        engine.clock = [this] { return host.now; };
    }
    // Frees what the transfer left behind. libFuzzer runs an input again, and
    // looks for leaks, whenever an input leaves more blocks allocated than it
    // found; what one transfer keeps until the next would set that off for
    // every other input.
    void release()
    {
        host.reset(TransferSettings());
        engine.RxBuffer.clear();
        engine.DelayPending = false;
        engine.LastFrame = OrvaneUtils::TFrameCRC();
        FUZZ_REQUIRE(engine.setBlocks({}));
    }
};

Rig& rig()
{
    static Rig r;
    return r;
}

// A timer tick: the timer fires only while it runs, and its interval passes.
void tick(ToolkitTimer& timer, ChunkHost& host)
{
    if (!timer.enabled())
        return;
    host.now += TickMs;
    emit timer.OnTimer();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::makeApplication();
    rig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in(data, size);
    const std::uint8_t setup = in.byte();

    ChunkHost& host = rig().host;
    TransferEngine& engine = rig().engine;
    // The last transfer ended (checked at the end of every input).
    FUZZ_REQUIRE(!engine.busy());

    TransferSettings settings;
    settings.protocol = (setup & 1) ? FrameFormat::Crc16 : FrameFormat::Bcc;
    settings.waitAnswer = true;
    settings.srcGroup = (setup >> 3) & 3;
    settings.srcId = (setup >> 5) & 3;
    settings.timeoutMs = TickMs;
    settings.delayMs = TickMs;
    // What the last transfer left was released at its end.
    FUZZ_REQUIRE(engine.RxBuffer.isEmpty() && !engine.DelayPending);
    host.reset(settings);

    const int blocks = ((setup >> 1) & 3) + 1;
    QVector<QByteArray> table{QByteArray()};
    for (int k = 1; k <= blocks; ++k)
        table << QByteArray(8, char(k));
    FUZZ_REQUIRE(engine.setBlocks(table));
    engine.BtnEnviarClick();
    // Where a new engine would be after its first click.
    FUZZ_REQUIRE(engine.state() == State::AwaitingAnswer && host.frames == 1);
    FUZZ_REQUIRE(engine.Sequence == 0 && engine.Retries == 1 && !engine.Stopped);
    FUZZ_REQUIRE(engine.tmrTimeout.enabled() && !engine.tmrDelay.enabled());

    while (!in.atEnd() && !ended(engine.state())) {
        const int before = engine.Sequence;
        const int framesBefore = host.frames;
        switch (in.byte() % 5) {
        case 0: {
            host.pending = in.bytes(in.byte());
            const qsizetype n = host.pending.size();
            emit host.received();
            // At most one frame per byte: an answer writes at most one frame.
            FUZZ_REQUIRE(host.frames - framesBefore <= std::max<qsizetype>(n, 0));
            break;
        }
        case 1:
            tick(engine.tmrTimeout, host);
            FUZZ_REQUIRE(host.frames - framesBefore <= 1);
            break;
        case 2:
            tick(engine.tmrDelay, host);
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
            // Up to 512 bytes: more than any chunk can say, and two of them
            // fill a device's refusal window. A long answer's bound is checked
            // against its own length field, so a short announced length shows
            // it without 64 KB of input; such chunks would cost a thousand
            // times more than the rest of an input.
            const qsizetype total = LongChunkStep * repeats;
            const qsizetype times = pattern.isEmpty() ? 0 : (total + pattern.size() - 1) / pattern.size();
            host.pending = pattern.repeated(times).left(total);
            const qsizetype n = host.pending.size();
            emit host.received();
            FUZZ_REQUIRE(host.frames - framesBefore <= std::max<qsizetype>(n, 0));
            break;
        }
        }
        checkInvariants(engine, host, before);
    }

    // Silence from here on: the time-outs, with the quiet periods and the
    // delays between frames, end every transfer. Each frame is written at
    // most four times.
    const int bound = (blocks + 1) * 3 * (TransferEngine::RetryLimit + 2);
    for (int tick = 0; tick < bound && !ended(engine.state()); ++tick) {
        const int before = engine.Sequence;
        host.now += TickMs;
        if (engine.state() == State::Delaying)
            emit engine.tmrDelay.OnTimer();
        else
            emit engine.tmrTimeout.OnTimer();
        checkInvariants(engine, host, before);
    }
    FUZZ_REQUIRE(ended(engine.state()));
    rig().release();
    return 0;
}
