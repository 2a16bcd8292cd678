#pragma once
// A transfer over the real serial port or TCP client, for programs without a
// window (the command-line sender, end-to-end tests). The link and the
// operator's values are fixed for the run; log lines, progress and status go
// out as signals, and finished(ok) tells how the transfer ended. Why a
// transfer aborted is engine().abortReason() (and the engine's aborted
// signal), never to be read from the log's words.
//
//   LinkHost host(LinkDescription::tcp("127.0.0.1", 2101), settings);
//   connect(&host, &LinkHost::logAdded, ...);
//   connect(&host, &LinkHost::finished, ...);
//   host.send(blocks);   // entry 0 empty, blocks 1..N

#include "link/GatewaySocket.h"
#include "link/TComPort.h"
#include "transfer/Link.h"
#include "transfer/LinkDescription.h"
#include "transfer/TransferEngine.h"
#include "transfer/TransferHost.h"

#include <QObject>
#include <QString>
#include <QVector>

class LinkHost : public QObject, public TransferHost {
    Q_OBJECT
public:
    LinkHost(const LinkDescription& link, const TransferSettings& settings,
             QObject* parent = nullptr);
    ~LinkHost() override;

    TransferEngine& engine() { return m_engine; }
    Link& link() { return m_line; }
    // Why the last TCP connect failed, and how long a connect may take.
    QAbstractSocket::SocketError connectError() const { return m_socket.LastError(); }
    // The last TCP connection was made, but the gateway's port cannot be used
    // as asked: the link error's detail says why and what to do.
    bool gatewayRefused() const { return m_socket.Refused(); }
    int connectTimeoutMs() const { return m_socket.ConnectTimeout(); }
    // Hands the block table to the engine and starts the transfer ("Enviar");
    // false, and nothing started, while a transfer runs.
    bool send(const QVector<QByteArray>& blocks);

    // TransferHost
    TransferSettings transferSettings() const override { return m_settings; }
    void logAdd(const QString& line) override { emit logAdded(line); }
    void logAppend(const QString& suffix) override { emit logAppended(suffix); }
    void progressStart(int maximum) override { emit progressStarted(maximum); }
    void progressPosition(int position) override { emit progressMoved(position); }
    void progressHide() override { emit progressHidden(); }
    void statusText(const QString& text) override { emit statusChanged(text); }
    void beginOpen() override;

signals:
    void logAdded(const QString& line);
    void logAppended(const QString& suffix);   // to the last line added
    void progressStarted(int maximum);         // position 0, shown
    void progressMoved(int position);
    void progressHidden();
    void statusChanged(const QString& text);   // empty: cleared
    // The link could not be opened or reported an error: the text the window
    // would show ("Host não está acessível", "Erro ao abrir a porta serial",
    // or the opening's own failure) and the component's details.
    void linkError(const QString& text, const QString& detail);
    // The transfer has ended: true after success, which comes once every
    // byte has left the program, and once the link has closed; false after
    // an abort (engine().abortReason() says why) or when the link could not
    // be opened. Delivered from the event loop, never from inside the engine.
    void finished(bool ok);
    // Every frame handed to the link, and every chunk read from it, for a
    // program that dumps the traffic.
    void frameWritten(const QByteArray& frame);
    void bytesRead(const QByteArray& bytes);

private:
    bool serial() const { return m_link.kind == LinkDescription::Kind::Serial; }
    void openSerial();
    void openTcp();
    void linkGone();
    void engineStateChanged(TransferEngine::State state);
    void reportFinished(bool ok);

    const LinkDescription m_link;
    const TransferSettings m_settings;
    TComPort m_port;
    GatewaySocket m_socket;
    Link m_line;
    bool m_finishOnClose = false;   // success is reported once the link has closed
    TransferEngine m_engine;        // last: goes first, before the link it drives
};
