#include "transfer/TransferEngine.h"

#include "transfer/Link.h"

#include <algorithm>
#include <memory>
#include <exception>

using namespace OrvaneUtils;

namespace {

const QString StartLine = QStringLiteral("Enviando o frame de inicialização...");
const QString SuccessLine = QStringLiteral("Dados transmitidos com sucesso");
const QString AbortLine = QStringLiteral("Erro ao transmitir os dados");
const QString SendingStatus = QStringLiteral("Transmitindo...");
const QString AcceptedSuffix = QStringLiteral(" - Bloco recebido");
const QString RefusedSuffix = QStringLiteral(" - Falha na transmissão");
const QString SilenceSuffix = QStringLiteral(" - Não houve reposta do painel");
const QString ClosedWhileDraining = QStringLiteral("A conexão fechou antes de todos os dados saírem");

QString outOfStepLine(qint64 stray)
{
    return QStringLiteral("A linha trouxe %1 que não %2 a resposta de um bloco aguardado (respostas atrasadas ou "
                          "repetidas, outro equipamento ou programa na linha, bytes do gateway): as respostas "
                          "podem não ser dos blocos enviados")
        .arg(stray == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(stray),
             stray == 1 ? QStringLiteral("era") : QStringLiteral("eram"));
}

QString noiseLine(int run)
{
    return QStringLiteral("A linha trouxe %1 bytes seguidos que não são resposta do equipamento (nem ACK nem NAK): "
                          "ruído, texto do gateway ou negociação telnet")
        .arg(run);
}

// A timer interval of 0 never fires and a negative one is practically
// endless, either of which would leave a transfer waiting for good; such
// values are used as 1 ms.
int usableInterval(int ms)
{
    return std::max(ms, 1);
}

// "007", "042", "100", "1234".
QString blockNumberText(int number)
{
    return QString::number(number).rightJustified(3, QLatin1Char('0'));
}

constexpr int DataStart = int(Crc16At::Data);

int announcedLength(const QByteArray& answer)
{
    return 256 * quint8(answer[Crc16At::LengthHigh]) + quint8(answer[Crc16At::LengthLow]);
}

// Whether two sets of the operator's values make the same frames.
bool sameFrameValues(const TransferSettings& a, const TransferSettings& b)
{
    return a.protocol == b.protocol && a.panel == b.panel && a.srcGroup == b.srcGroup && a.srcId == b.srcId
        && a.classIndex == b.classIndex && a.dstGroup == b.dstGroup && a.dstId == b.dstId;
}

} // namespace

TransferEngine::TransferEngine(TransferHost& host, Link& link, QObject* parent)
    : QObject(parent), m_host(host), m_link(link)
{
    connect(&link, &Link::opened, this, &TransferEngine::linkOpened);
    connect(&link, &Link::connectFailed, this, [this](const QString& message) {
        if (m_state != State::Opening)
            return;
        m_host.linkNotConnected(message);
        setState(State::Idle);
    });
    connect(&link, &Link::received, this, &TransferEngine::dataAvailable);
    connect(&link, &Link::drained, this, [this](bool ok, const QString& reason) { linkDrained(ok, reason); });
    connect(&link, &Link::closed, this, &TransferEngine::linkClosed);
    clock = [timer = std::make_shared<QElapsedTimer>()] {
        if (!timer->isValid())
            timer->start();
        return timer->elapsed();
    };
    connect(&tmrTimeout, &ToolkitTimer::OnTimer, this, &TransferEngine::tmrTimeoutTimer);
    connect(&tmrDelay, &ToolkitTimer::OnTimer, this, &TransferEngine::tmrDelayTimer);
}

bool TransferEngine::setBlocks(const QVector<QByteArray>& blocks)
{
    if (busy())
        return false;
    Blocks = blocks.isEmpty() ? QVector<QByteArray>{QByteArray()} : blocks;
    BlockCount = int(Blocks.size()) - 1;
    m_built = {};
    return true;
}

bool TransferEngine::busy() const
{
    return m_state == State::Opening || running();
}

bool TransferEngine::running() const
{
    return m_state == State::AwaitingAnswer || m_state == State::Pacing || m_state == State::Delaying
        || m_state == State::Quiet || m_state == State::Draining;
}

void TransferEngine::setState(State s)
{
    if (m_state == s)
        return;
    m_state = s;
    emit stateChanged(s);
}

void TransferEngine::BtnEnviarClick()
{
    if (busy())
        return;
    Stopped = false;
    m_abortReason = AbortReason::None;
    m_abortDetail.clear();
    m_strayBytes = 0;
    m_pacedBytes = 0;
    m_trailerAllowance = 0;
    m_noiseRun = 0;
    m_longestAnswerMs = 0;
    setState(State::Opening);
    try {
        m_host.prepareLink();
        if (!m_link.active()) {
            m_link.open();   // opened or connectFailed follows, possibly before it returns
            return;
        }
    } catch (const std::exception& error) {
        // Raised by the transfer once the link had opened: not the opening's.
        if (m_state != State::Opening)
            throw;
        m_host.linkNotOpened(error);
        setState(State::Idle);
        return;
    }
    linkOpened();
}

void TransferEngine::linkOpened()
{
    if (m_state != State::Opening)
        return;
    bool start = false;
    try {
        start = m_host.linkOpened();
    } catch (const std::exception& error) {
        m_host.linkNotOpened(error);
    }
    if (!start) {
        // A transfer that does not start leaves no link open.
        m_link.close();
        setState(State::Idle);
        return;
    }
    m_host.progressStart(BlockCount);
    m_host.statusText(SendingStatus);
    Retries = 1;
    Sequence = 0;
    m_refusing = false;
    // Whatever the link holds before the first frame is no answer to it.
    const QByteArray early = m_link.readAll();
    if (!early.isEmpty())
        takeUnawaited(early);
    if (Stopped)
        return;
    SendSequence();
}

void TransferEngine::SendSequence()
{
    if (Stopped)
        return;
    if (Sequence > BlockCount) {
        startDrain();
    } else if (Sequence == 0) {
        SendStart();
    } else {
        DelayPending = true;
        tmrDelay.setInterval(usableInterval(m_host.transferSettings().delayMs));
        tmrDelay.setEnabled(true);
        setState(State::Delaying);
    }
}

// Every frame is written: success waits until the link has carried them.
// Nothing is written meanwhile, and no tick or answer moves the transfer.
// After the last answer the line is listened to for a settle time: a stream
// of answers one frame off ends with one answer too many, which lands here.
// The device's answer time, as measured in this transfer, says how long to
// listen; Timeout bounds it.
void TransferEngine::startDrain()
{
    stopTimeout();
    m_drained = false;
    m_settling = m_host.transferSettings().waitAnswer;
    setState(State::Draining);
    if (m_settling) {
        const qint64 settle = 2 * m_longestAnswerMs + SettleMarginMs;
        startTimeout(int(std::clamp<qint64>(settle, 1, usableInterval(m_host.transferSettings().timeoutMs))));
    }
    m_link.drain();
}

void TransferEngine::linkDrained(bool ok, const QString& reason)
{
    if (m_state != State::Draining || Stopped)
        return;
    if (!ok) {
        abort(AbortReason::LineNotDrained, reason);
        return;
    }
    m_drained = true;
    finishIfSettled();
}

void TransferEngine::settleEnded()
{
    m_settling = false;
    finishIfSettled();
}

// Answers that came with bytes no frame awaited confirm nothing: they may be
// other frames' answers.
void TransferEngine::finishIfSettled()
{
    if (!m_drained || m_settling)
        return;
    if (m_strayBytes > 0)
        abort(AbortReason::OutOfStep, outOfStepLine(m_strayBytes));
    else
        complete();
}

void TransferEngine::complete()
{
    // Set first: closing the link below reports back through linkClosed.
    Stopped = true;
    emit stopped();
    m_host.logAdd(SuccessLine);
    m_host.progressHide();
    m_host.statusText(QString());
    m_link.closeAfterSuccess();
    stopTimeout();
    setState(State::Finished);
}

QByteArray TransferEngine::frameOf(const TransferSettings& s, int number, int count, const QByteArray& data)
{
    if (s.protocol == FrameFormat::Bcc)
        return CreateFrameBcc(data, s.panel, number, count);
    if (s.protocol == FrameFormat::Crc16)
        return CreateFrameCrc(ComputerClass, quint8(s.srcGroup), quint8(s.srcId),
                              ClassCode(s.classIndex), quint8(s.dstGroup), quint8(s.dstId),
                              quint8(FirmwareCommand), number, count, data);
    return QByteArray();
}

QByteArray TransferEngine::buildFrame(const TransferSettings& s, int number,
                                      const QByteArray& data) const
{
    return frameOf(s, number, BlockCount, data);
}

// A frame refused and sent again is the frame sent before: it is built once,
// and anew only when its number or a value it holds has changed.
QByteArray TransferEngine::frameFor(const TransferSettings& settings, int number)
{
    if (m_built.number != number || !sameFrameValues(m_built.settings, settings)) {
        m_built.frame = buildFrame(settings, number, number == 0 ? StartData : Blocks.value(number));
        m_built.number = number;
        m_built.settings = settings;
    }
    return m_built.frame;
}

void TransferEngine::SendStart()
{
    const QByteArray frame = frameFor(m_host.transferSettings(), 0);
    m_host.logAdd(StartLine);
    SendFrame(frame);
}

void TransferEngine::SendBlock(int number)
{
    if (Stopped)
        return;
    const QByteArray frame = frameFor(m_host.transferSettings(), number);
    m_host.logAdd(QStringLiteral("enviando bloco %1 de %2")
                      .arg(blockNumberText(number)).arg(BlockCount));
    m_host.progressPosition(number);
    SendFrame(frame);
}

void TransferEngine::SendFrame(const QByteArray& frame)
{
    try {
        m_link.write(frame);
    } catch (const std::exception& e) {
        // A frame that cannot be written ends the transfer: going on would
        // only wait for answers to frames that never left.
        abort(AbortReason::WriteFailed, QString::fromLocal8Bit(e.what()));
        return;
    }
    // The write may have found the link gone, which has ended the transfer.
    if (Stopped)
        return;
    m_writtenAt = clock();
    emit frameEvent(FrameEvent::Written, Sequence);
    const TransferSettings s = m_host.transferSettings();
    // When answers are awaited the timer is stopped here, so a full answer
    // time-out starts with the write; when pacing it keeps its rhythm.
    startTimeout(usableInterval(s.timeoutMs));
    m_periodStart.start();
    m_sohGraceUsed = false;
    setState(s.waitAnswer ? State::AwaitingAnswer : State::Pacing);
}

void TransferEngine::tmrDelayTimer()
{
    tmrDelay.setEnabled(false);
    DelayPending = false;
    if (m_state != State::Delaying)
        return;
    SendBlock(Sequence);
}

void TransferEngine::tmrTimeoutTimer()
{
    if (m_state == State::Quiet) {
        // The line has had its time to go quiet: the frame goes again, the
        // start frame at once, a block after the inter-frame delay.
        stopTimeout();
        SendSequence();
        return;
    }
    if (m_state == State::Draining) {
        stopTimeout();
        settleEnded();
        return;
    }
    if (m_state != State::AwaitingAnswer && m_state != State::Pacing)
        return;
    if (!m_host.transferSettings().waitAnswer) {
        // Pacing: each tick moves the transfer on by one frame.
        ++Sequence;
        SendSequence();
        return;
    }
    stopTimeout();
    emit frameEvent(FrameEvent::TimedOut, Sequence);
    m_host.logAppend(SilenceSuffix);
    if (Retries == RetryLimit) {
        abort(AbortReason::Silence);
        return;
    }
    countStray(RxBuffer.size());
    RxBuffer.clear();
    ++Retries;
    // A late answer to this frame lands in the quiet period, not on the
    // frame's next copy.
    startTimeout(usableInterval(m_host.transferSettings().timeoutMs));
    setState(State::Quiet);
}

void TransferEngine::dataAvailable()
{
    const QByteArray bytes = m_link.readAll();
    if (bytes.isEmpty() || !busy())
        return;
    if (m_state != State::AwaitingAnswer || !m_host.transferSettings().waitAnswer) {
        takeUnawaited(bytes);
        return;
    }
    if (noiseRunReached(bytes))
        return;
    // The operator's values are read once per chunk, not once per byte.
    const TransferSettings settings = m_host.transferSettings();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (m_state != State::AwaitingAnswer) {
            // Decided, and the transfer has moved on: the rest is no answer
            // to a frame awaiting one.
            if (!Stopped)
                countStray(bytes.size() - i);
            return;
        }
        if (ReceiveBytes(bytes[i], settings)) {
            countStray(bytes.size() - i - 1);
            SendSequence();
            return;
        }
    }
    if (m_state == State::AwaitingAnswer)
        rearmAfterChunk();
}

// Bytes that arrive while no frame awaits its answer: read and dropped, and
// counted. Paced, nothing is awaited at all: the count is for the report.
void TransferEngine::takeUnawaited(const QByteArray& bytes)
{
    if (!m_host.transferSettings().waitAnswer) {
        m_pacedBytes += bytes.size();
        return;
    }
    if (noiseRunReached(bytes))
        return;
    countStray(bytes.size());
}

// The CRC bytes of the last decided CRC16 answer may follow it at any time;
// what is dropped first is taken for them.
void TransferEngine::countStray(qint64 bytes)
{
    const qint64 trailer = std::min<qint64>(bytes, m_trailerAllowance);
    m_trailerAllowance -= int(trailer);
    m_strayBytes += bytes - trailer;
}

// A BCC device answers with ACK or NAK. NoiseRunLimit other bytes in a row,
// wherever they fall, end the transfer (true) rather than count as refusals
// for as long as they come.
bool TransferEngine::noiseRunReached(const QByteArray& bytes)
{
    if (m_host.transferSettings().protocol != FrameFormat::Bcc)
        return false;
    for (const char b : bytes) {
        if (b == ACK || b == NAK) {
            m_noiseRun = 0;
        } else if (++m_noiseRun >= NoiseRunLimit) {
            m_strayBytes += bytes.size();
            abort(AbortReason::Noise, noiseLine(m_noiseRun));
            return true;
        }
    }
    return false;
}

void TransferEngine::noteAnswerTime()
{
    m_longestAnswerMs = std::max(m_longestAnswerMs, clock() - m_writtenAt);
}

void TransferEngine::startTimeout(int interval)
{
    tmrTimeout.setInterval(interval);
    tmrTimeout.setEnabled(true);
}

void TransferEngine::stopTimeout()
{
    tmrTimeout.setEnabled(false);
}

// A chunk that completes no answer but leaves one in progress starts a fresh
// time-out, so a slow answer arriving a few bytes at a time is not cut off.
// Bytes that are no answer in progress (noise, or an answer that can no longer
// complete) must not hold the transfer for ever: the time-out goes on with
// what was left of its period. A frame written again during the chunk keeps
// the time-out its write started.
// A chunk that ends in SOH may be the first byte of an answer whose STX is
// still on its way: that too starts a fresh time-out, but only once until an
// answer is really under way, so a line that keeps sending SOH cannot hold
// the transfer either.
void TransferEngine::rearmAfterChunk()
{
    if (tmrTimeout.enabled())
        return;
    const int period = usableInterval(m_host.transferSettings().timeoutMs);
    bool fresh = answerInProgress() || !m_periodStart.isValid();
    if (fresh) {
        m_sohGraceUsed = false;
    } else if (!RxBuffer.isEmpty() && RxBuffer.back() == SOH && !m_sohGraceUsed) {
        m_sohGraceUsed = true;
        fresh = true;
    }
    if (fresh) {
        tmrTimeout.setInterval(period);
        m_periodStart.start();
    } else {
        const qint64 left = period - m_periodStart.elapsed();
        tmrTimeout.setInterval(int(std::clamp<qint64>(left, 1, period)));
    }
    tmrTimeout.setEnabled(true);
}

bool TransferEngine::answerInProgress() const
{
    const int length = int(RxBuffer.size());
    if (length < 2 || RxBuffer[0] != SOH || RxBuffer[1] != STX)
        return false;
    return length <= DataStart || length <= DataStart + announcedLength(RxBuffer);
}

bool TransferEngine::ReceiveBytes(char b, const TransferSettings& s)
{
    stopTimeout();
    if (s.protocol == FrameFormat::Bcc)
        return ReceiveBccAnswer(b);
    return ReceiveCrcAnswer(b, s);
}

// The device answers each BCC frame with one byte. A refusal is not counted:
// the frame goes out again for as long as refusals come, up to the refusal
// window after the frame's first refusal.
bool TransferEngine::ReceiveBccAnswer(char b)
{
    const bool accepted = b == ACK;
    noteAnswerTime();
    // Any other byte refuses the frame, but is no device's answer.
    if (!accepted && b != NAK)
        countStray(1);
    emit frameEvent(accepted ? FrameEvent::Accepted : FrameEvent::Refused, Sequence);
    m_host.logAdd(BytesToHex(QByteArray::fromRawData(&b, 1)));
    if (accepted) {
        Retries = 0;
        m_refusing = false;
        ++Sequence;
    } else if (!m_refusing) {
        m_refusing = true;
        m_firstRefusalAt = clock();
    } else if (clock() - m_firstRefusalAt >= RefusalWindowMs) {
        abort(AbortReason::Refusal);
        return false;
    }
    m_host.logAppend(accepted ? AcceptedSuffix : RefusedSuffix);
    SendSequence();
    return false;
}

// A CRC16 answer is decided at its ETX: its CRC bytes are neither waited for
// nor checked.
bool TransferEngine::ReceiveCrcAnswer(char b, const TransferSettings& s)
{
    collectAnswerByte(b);
    const int length = int(RxBuffer.size());
    if (length < DataStart + 1)
        return false;
    const int n = announcedLength(RxBuffer);
    if (length < DataStart + n + 1 || RxBuffer[DataStart + n] != ETX)
        return false;
    // Answers to someone else stay in the buffer until a new answer starts.
    if (quint8(RxBuffer[Crc16At::DstClass]) != ComputerClass
        || quint8(RxBuffer[Crc16At::DstGroup]) != quint8(s.srcGroup)
        || quint8(RxBuffer[Crc16At::DstId]) != quint8(s.srcId))
        return false;
    LastFrame = DecodeFrameCrc(RxBuffer);
    noteAnswerTime();
    m_trailerAllowance = 2;
    m_host.logAdd(BytesToHex(LastFrame.Data));
    const bool accepted = LastFrame.Data == QByteArray(1, ACK);
    emit frameEvent(accepted ? FrameEvent::Accepted : FrameEvent::Refused, Sequence);
    if (accepted) {
        m_host.logAppend(AcceptedSuffix);
        RxBuffer.clear();
        Retries = 0;
        ++Sequence;
        return true;
    }
    if (Retries == RetryLimit) {
        abort(AbortReason::Refusal);
        return false;
    }
    m_host.logAppend(RefusedSuffix);
    RxBuffer.clear();
    ++Retries;
    SendSequence();
    return false;
}

// Every SOH STX pair starts a new answer and drops what came before it.
// A buffer that has run past the ETX position its length bytes announce can
// never complete, and only such a pair (or the time-out) can end it; so it
// stops growing and its last byte is replaced instead. That keeps the pair
// visible, keeps every position up to its ETX for the address check, and
// bounds the buffer at one byte past the longest answer however much a
// peer streams.
void TransferEngine::collectAnswerByte(char b)
{
    const int length = int(RxBuffer.size());
    if (length > 0 && RxBuffer.back() == SOH && b == STX) {
        countStray(length - 1);
        m_trailerAllowance = 0;
        RxBuffer = QByteArray("\x01\x02", 2);
        return;
    }
    const bool passedEtx = length > DataStart && length > DataStart + 1 + announcedLength(RxBuffer);
    if (passedEtx) {
        countStray(1);
        RxBuffer[length - 1] = b;
    } else {
        RxBuffer.append(b);
    }
}

// Why the last bytes did not leave is logged on a line of its own before the
// abort's line, which stays the last.
void TransferEngine::abort(AbortReason reason, const QString& detail)
{
    // Set first: closing the link below reports back through linkClosed.
    Stopped = true;
    emit stopped();
    m_abortReason = reason;
    m_abortDetail = detail;
    stopTimeout();
    tmrDelay.setEnabled(false);
    DelayPending = false;
    m_link.close();
    if (reason != AbortReason::WriteFailed && !detail.isEmpty())
        m_host.logAdd(detail);
    m_host.logAdd(AbortLine);
    m_host.progressHide();
    m_host.statusText(QString());
    RxBuffer.clear();
    emit aborted(reason);
    setState(State::Aborted);
}

void TransferEngine::linkClosed()
{
    // A link closed by the engine itself (success or abort) finds Stopped set;
    // one that goes away under a running transfer means its frames no longer
    // reach the device, which must not end as a success.
    if (Stopped || !running())
        return;
    if (m_state == State::Draining)
        abort(AbortReason::LinkClosed, ClosedWhileDraining);
    else
        abort(AbortReason::LinkClosed);
}
