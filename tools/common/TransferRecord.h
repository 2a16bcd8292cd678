#pragma once
// What happened in one transfer, frame by frame, as the engine reports it:
// attempts, refusals and time-outs of every frame, blocks acknowledged, the
// time taken. The progress bar, the summary line and the JSON report of the
// command-line programs all read it.

#include "transfer/TransferEngine.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QVector>

class TransferRecord : public QObject {
    Q_OBJECT
public:
    struct Frame {
        int attempts = 0;
        int refusals = 0;
        int timeouts = 0;
        bool acknowledged = false;
    };

    // `frames` 0 (the start frame) to blockCount.
    TransferRecord(int blockCount, int blockSize, bool answersAwaited, QObject* parent = nullptr);

    void watch(TransferEngine& engine);
    void start();    // the transfer begins (the link is being opened)
    void stop();     // it has ended, whatever the outcome

    int blockCount() const { return m_blockCount; }
    int blockSize() const { return m_blockSize; }
    bool answersAwaited() const { return m_awaited; }
    const QVector<Frame>& frames() const { return m_frames; }

    // The frame in hand: the last one written (0 for the start frame, -1 before any).
    int currentFrame() const { return m_current; }
    // Blocks (not the start frame) acknowledged by the device.
    int blocksAcknowledged() const { return m_acknowledged; }
    // Highest block written.
    int blocksSent() const { return m_highestSent; }
    // What a progress count stands on: acknowledged blocks when answers are
    // awaited, blocks sent when paced.
    int blocksDone() const { return m_awaited ? m_acknowledged : m_highestSent; }
    qint64 bytesDone() const { return qint64(blocksDone()) * m_blockSize; }

    QDateTime startedAt() const { return m_startedAt; }
    QDateTime endedAt() const { return m_endedAt; }
    qint64 elapsedMs() const;
    // Bytes done per second so far; 0 before a millisecond has passed.
    double bytesPerSecond() const;

    // Whether a transfer that ended well is confirmed by the device: answers
    // were awaited and every block acknowledged. The one rule for the word
    // "confirmed" in summaries, reports and the fleet's state.
    bool confirms(bool succeeded) const { return succeeded && m_awaited && m_acknowledged == m_blockCount; }

    // For the lines that say a transfer did not end well: where it stopped
    // ("at block 3 of 7", "at the start frame") and what the device holds
    // ("the device holds an incomplete image", "no block was sent").
    QString stoppedAt() const;
    QString deviceState() const;

signals:
    void progressed();

private:
    void frameEvent(TransferEngine::FrameEvent event, int number);

    int m_blockCount;
    int m_blockSize;
    bool m_awaited;
    QVector<Frame> m_frames;
    int m_current = -1;
    int m_acknowledged = 0;
    int m_highestSent = 0;
    QElapsedTimer m_clock;
    qint64 m_endMs = -1;
    QDateTime m_startedAt;
    QDateTime m_endedAt;
};
