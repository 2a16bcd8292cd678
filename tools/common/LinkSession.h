#pragma once
// One transfer of a program without a window (velumet-cli, a velumet-fleet
// link, end-to-end tests and benchmarks): the engine over a link of its own
// to a serial port or a TCP gateway, fixed for the run, the frame-by-frame record, the log as
// whole lines with hex dumps of the traffic when asked, and at the end one
// verdict in the words every program uses: the result, whether the device
// confirmed it, and the sentence that says so.
//
//   LinkSession session(link, settings, firmware.blockCount, firmware.blockSize, log);
//   connect(&session, &LinkSession::finished, [](const LinkSession::Verdict& v) { ... });
//   session.send(firmware.blocks());

#include "link/GatewaySocket.h"
#include "link/TComPort.h"
#include "tools/common/LineLog.h"
#include "tools/common/TransferRecord.h"
#include "tools/common/TransferReport.h"
#include "transfer/Link.h"
#include "transfer/LinkDescription.h"
#include "transfer/TransferEngine.h"
#include "transfer/TransferHost.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>

class LinkSession : public QObject, private TransferHost {
    Q_OBJECT
public:
    // How a transfer ended, for the operator and the reports.
    struct Verdict {
        TransferReport::Result result = TransferReport::Result::LinkFailed;
        bool confirmed = false;   // every block acknowledged by the device
        // Why, in one line: "every block acknowledged by the device", "no
        // answer from the device at block 3 of 7 (Erro ao transmitir os
        // dados); the device holds an incomplete image", the link's failure.
        QString reason;
        // The same with what was done, for a program's closing line:
        // "7 blocks, 3584 bytes in 0.42 s (8533 bytes/s): every block acknowledged by the device".
        QString summary;
        bool ok() const { return result == TransferReport::Result::Success; }
    };

    // Where the log goes.
    struct Log {
        // Whole log lines as the window shows them, then hex dump rows and
        // remarks; empty: no log at all.
        std::function<void(const QString&)> writeLine;
        bool stampLines = false;   // each log line starts with the time since the program's start
        bool dumps = false;        // a hex dump of every frame written and every chunk read, stamped
    };

    LinkSession(const LinkDescription& link, const TransferSettings& settings, int blockCount, int blockSize,
                Log log, QObject* parent = nullptr);
    ~LinkSession() override;

    // Opens the link and sends the block table (entry 0 empty, blocks 1..N);
    // false, and nothing started, while a transfer runs.
    bool send(const QVector<QByteArray>& blocks);
    // Ends the transfer at once: the link is closed, nothing more is logged
    // and finished() does not follow. `by` names what stopped it ("SIGINT"),
    // or is empty.
    Verdict stop(const QString& by = {});
    // The transfer has ended (success or abort) and only its link is still closing.
    bool ended() const;

    const TransferRecord& record() const { return m_record; }
    TransferEngine& engine() { return m_engine; }
    Link& link() { return m_line; }

    // Says what a link is, for the operator: "serial port /dev/ttyUSB0", "127.0.0.1:2101".
    static QString linkName(const LinkDescription& link);

signals:
    void progressStarted(int maximum);
    void progressed();                  // the record has changed
    void frameLeaving();                // a frame has been handed to the link
    void remark(const QString& line);   // English, for the operator: a link error during the transfer
    void finished(const LinkSession::Verdict& verdict);

private:
    // TransferHost
    TransferSettings transferSettings() const override { return m_settings; }
    void logAdd(const QString& line) override;
    void logAppend(const QString& suffix) override;
    void progressStart(int maximum) override
    {
        if (!m_silent)
            emit progressStarted(maximum);
    }
    void progressPosition(int) override {}
    void progressHide() override {}
    void statusText(const QString&) override {}
    void prepareLink() override;
    void linkNotOpened(const std::exception& error) override;
    void linkNotConnected(const QString& message) override { m_openError = message; }

    bool serial() const { return m_link.kind == LinkDescription::Kind::Serial; }
    void engineStateChanged(TransferEngine::State state);
    void linkGone();
    void reportFinished(bool ok);
    void transferEnded(bool ok);
    void frameEvent(TransferEngine::FrameEvent event, int number);
    void linkError(const QString& detail);
    void bytesRead(const QByteArray& bytes);
    void dump(const QString& direction, const QByteArray& bytes);
    QString doneSoFar() const;
    QString abortCause() const;
    QString abortReason(bool withAmount) const;
    QString openFailure() const;
    qint64 pacedAnswerBytes() const;
    Verdict verdict(TransferReport::Result result, const QString& by = {}) const;
    // Nothing the engine or the link says from here on is part of this session.
    void silence();

    const LinkDescription m_link;
    const TransferSettings m_settings;
    const Log m_logTo;
    TransferRecord m_record;
    LineLog m_log;
    TComPort m_port;
    GatewaySocket m_socket;
    Link m_line;
    TransferEngine m_engine;   // after the link it drives, and before the record's end

    // What the transfer has shown, for its verdict.
    QString m_openError;
    QString m_linkError;
    // What became of the frame in hand: the cause of an abort when the engine names none.
    TransferEngine::FrameEvent m_lastAnswer = TransferEngine::FrameEvent::Written;
    bool m_heardAnswer = false;    // an answer (accepting or refusing) has come
    QString m_textAnswer;          // the other end's words, when it sent text
    bool m_inTextChunk = false;    // the engine is taking in a chunk of text
    bool m_stopped = false;        // the transfer has stopped: its closing lines are logged
    bool m_finishOnClose = false;  // success is reported once the link has closed
    bool m_silent = false;         // stopped or going: nothing the engine says is part of this session
};

Q_DECLARE_METATYPE(LinkSession::Verdict)
