#pragma once
// One firmware transfer: the start frame, blocks 1..BlockCount with the
// inter-frame delay, pacing or answers with time-outs and retries, abort and
// completion. Runs on the thread that owns it, driven by its timers, the
// link's events and the host's calls; needs no widget.

#include "platform/ToolkitTimer.h"
#include "protocol/OrvaneUtils.h"
#include "transfer/TransferHost.h"

class Link;

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QVector>

#include <functional>

class TransferEngine : public QObject {
    Q_OBJECT
public:
    // Quiet: a frame's answer time-out ran out; for another Timeout whatever
    // arrives is dropped and counted (a late answer lands here, not on the
    // next frame), then the frame goes again.
    // Draining: every frame has been written (and, when awaited, answered);
    // the link is still carrying the bytes, and after the last answer the
    // line is listened to for a short settle time. Success comes once the
    // bytes have all left the program (Link::drain) and the
    // settle time has passed.
    enum class State { Idle, Opening, AwaitingAnswer, Pacing, Delaying, Quiet, Draining, Finished, Aborted };
    Q_ENUM(State)
    // Why a transfer aborted, for programs that classify outcomes without
    // reading the log:
    // - Silence: a frame went unanswered RetryLimit times;
    // - Refusal: the device refused a CRC16 frame RetryLimit times, or a BCC
    //   frame for RefusalWindowMs;
    // - LinkClosed: the link closed under the transfer (peer, gateway or
    //   port gone), also while its last bytes were still leaving;
    // - WriteFailed: the link refused a frame (not open);
    // - LineNotDrained: the link did not carry the bytes written in the time
    //   it needs for them (a port that stopped sending, a gateway that took
    //   no more);
    // - OutOfStep: every frame went out and was answered, but the line also
    //   carried bytes that were no answer to a frame awaiting one (late or
    //   second answers, another device or program, a gateway's own bytes):
    //   the answers may belong to other frames than the ones they were taken
    //   for, so they confirm nothing;
    // - Noise: a BCC line carried NoiseRunLimit bytes in a row that are
    //   neither ACK nor NAK (noise, a gateway's text, telnet negotiation).
    enum class AbortReason { None, Silence, Refusal, LinkClosed, WriteFailed, LineNotDrained, OutOfStep, Noise };
    Q_ENUM(AbortReason)
    // What happened to a frame: written, or answered (accepted or refused),
    // or its answer time-out ran out. Frame 0 is the start frame.
    enum class FrameEvent { Written, Accepted, Refused, TimedOut };
    Q_ENUM(FrameEvent)

    // Counted failures of one frame before the transfer gives up.
    static constexpr int RetryLimit = 3;
    // The longest CRC16 answer: 13 header bytes, 65535 data bytes, ETX and two CRC bytes.
    static constexpr int MaxAnswerLength = 14 + 65535 + 2;
    // BCC refusals are not counted as retries: a busy device (erasing its
    // flash) refuses the same frame for seconds. One that still refuses it
    // this long after its first refusal (noise on the line, a wrong bit rate)
    // ends the transfer instead of holding it for ever. Time, not a count:
    // with a small RTS time a hundred refusals pass in about a second.
    static constexpr qint64 RefusalWindowMs = 10000;
    // A device answers a BCC frame with ACK or NAK; this many other bytes in
    // a row are not a device's answers.
    static constexpr int NoiseRunLimit = 8;
    // The settle time after the last answer: twice the longest answer time
    // measured in the transfer plus this margin, bounded by Timeout.
    static constexpr int SettleMarginMs = 10;

    // Opens, writes, reads, drains and closes `link`, and takes its signals;
    // reports to `host`.
    TransferEngine(TransferHost& host, Link& link, QObject* parent = nullptr);

    // Frame `number` of a transfer of `count` blocks in the format the
    // settings name (empty for a format that is neither BCC nor CRC16).
    static QByteArray frameOf(const TransferSettings& settings, int number, int count, const QByteArray& data);

    // The block table to send: entry 0 empty, entries 1..count (an empty
    // vector means no block). Refused (false) while busy.
    bool setBlocks(const QVector<QByteArray>& blocks);
    const QVector<QByteArray>& blocks() const { return Blocks; }
    int blockCount() const { return BlockCount; }

    State state() const { return m_state; }
    bool busy() const; // Opening, AwaitingAnswer, Pacing, Delaying, Quiet or Draining
    // Why the last transfer aborted; None unless the state is Aborted. The
    // detail is the link's own words where it gave any (also logged).
    AbortReason abortReason() const { return m_abortReason; }
    QString abortDetail() const { return m_abortDetail; }
    // Bytes of this transfer that were no answer to a frame awaiting one,
    // while answers were awaited (see AbortReason::OutOfStep); and bytes
    // that arrived while pacing, read and dropped.
    qint64 strayBytes() const { return m_strayBytes; }
    qint64 bytesHeardWhilePaced() const { return m_pacedBytes; }

    // "Enviar": ignored while busy. Opens the link (Opening), with the
    // host's part of it (TransferHost::prepareLink and the calls after it),
    // then sends; back to Idle when the link does not open.
    void BtnEnviarClick();
    // The link has bytes to read (its received signal).
    void dataAvailable();
    // The link has closed (peer gone, port pulled out, or closed on the
    // engine's request). Aborts a running or draining transfer; otherwise
    // nothing.
    void linkClosed();
    // The link's answer to its drain: success once everything has left,
    // else an abort with the link's reason.
    void linkDrained(bool ok, const QString& reason = QString());

    // Working state, visible for the window and for tests.
    int Sequence = 0;
    int Retries = 0;
    bool Stopped = false;
    bool DelayPending = false;
    QByteArray RxBuffer;
    OrvaneUtils::TFrameCRC LastFrame; // the last answer that counted

    // Milliseconds on a monotonic clock, for the refusal window; a test may
    // put its own clock here.
    std::function<qint64()> clock;

    ToolkitTimer tmrTimeout{2000};
    ToolkitTimer tmrDelay{2000};

signals:
    void stateChanged(TransferEngine::State state);
    // For reports and progress of programs without a window; the window
    // shows the log alone.
    void frameEvent(TransferEngine::FrameEvent event, int number);
    // The transfer has aborted, and why (as abortReason()); emitted before
    // the state becomes Aborted.
    void aborted(TransferEngine::AbortReason reason);
    // The transfer has stopped, by success or abort (Stopped is now set):
    // what the host is told from here are the transfer's closing lines.
    void stopped();

private:
    void linkOpened();
    void SendSequence();
    void SendStart();
    void SendBlock(int number);
    void SendFrame(const QByteArray& frame);
    void tmrDelayTimer();
    void tmrTimeoutTimer();
    bool ReceiveBytes(char b, const TransferSettings& settings);
    bool ReceiveBccAnswer(char b);
    bool ReceiveCrcAnswer(char b, const TransferSettings& settings);
    void collectAnswerByte(char b);
    void startTimeout(int interval);
    void stopTimeout();
    bool answerInProgress() const;
    void rearmAfterChunk();
    QByteArray buildFrame(const TransferSettings& settings, int number, const QByteArray& data) const;
    QByteArray frameFor(const TransferSettings& settings, int number);
    void startDrain();
    void settleEnded();
    void finishIfSettled();
    void takeUnawaited(const QByteArray& bytes);
    void countStray(qint64 bytes);
    bool noiseRunReached(const QByteArray& bytes);
    void noteAnswerTime();
    void complete();
    void abort(AbortReason reason, const QString& detail = QString());
    bool running() const; // AwaitingAnswer, Pacing, Delaying, Quiet or Draining
    void setState(State s);

    TransferHost& m_host;
    Link& m_link;
    State m_state = State::Idle;
    AbortReason m_abortReason = AbortReason::None;
    QString m_abortDetail;
    QVector<QByteArray> Blocks{QByteArray()};
    int BlockCount = 0;
    qint64 m_strayBytes = 0;
    qint64 m_pacedBytes = 0;
    int m_trailerAllowance = 0;   // CRC bytes of the last decided CRC16 answer still due
    int m_noiseRun = 0;           // BCC bytes in a row that were neither ACK nor NAK
    qint64 m_writtenAt = 0;       // when (clock) the frame in hand was written
    qint64 m_longestAnswerMs = 0; // the longest answer time measured in this transfer
    bool m_drained = false;       // Draining: the link has carried every byte
    bool m_settling = false;      // Draining: the settle time runs
    bool m_refusing = false;      // the frame in hand has been refused since its last ACK
    qint64 m_firstRefusalAt = 0;  // when (clock) the frame in hand was first refused
    QElapsedTimer m_periodStart;  // when the running answer time-out began its period
    bool m_sohGraceUsed = false;  // this period was already extended for a lone trailing SOH
    // The frame last built, for its number and the operator's values it holds.
    struct BuiltFrame {
        int number = -1;
        TransferSettings settings;
        QByteArray frame;
    };
    BuiltFrame m_built;
};
