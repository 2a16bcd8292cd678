#pragma once
// What the transfer engine needs from whoever runs it: the window, the
// command-line sender or a test. The engine reads the operator's values at
// the moment of use, writes the log, shows progress and has its part in
// opening the link; the engine drives the link itself.

#include "protocol/FrameFormat.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

// The operator's values, read afresh for every frame and every event.
struct TransferSettings {
    std::optional<FrameFormat> protocol = FrameFormat::Bcc; // none: empty frames
    bool waitAnswer = false;                   // "Aguardar Resposta"
    int panel = 1;                             // BCC panel number
    int srcGroup = 0;
    int srcId = 1;
    int classIndex = 0;                        // item index of the class box, -1 for none
    int dstGroup = 0;
    int dstId = 1;
    int delayMs = 1000;                        // below 1 is used as 1
    int timeoutMs = 1000;                      // below 1 is used as 1
};

class TransferHost {
public:
    virtual ~TransferHost() = default;

    virtual TransferSettings transferSettings() const = 0;

    // Log operations.
    virtual void logAdd(const QString& line) = 0;
    virtual void logAppend(const QString& suffix) = 0;   // appended to the last line

    // Progress bar and status text.
    virtual void progressStart(int maximum) = 0;        // position 0, shown
    virtual void progressPosition(int position) = 0;
    virtual void progressHide() = 0;
    virtual void statusText(const QString& text) = 0;

    // The front end's part of opening the link, which the engine opens when
    // "Enviar" starts a transfer:
    // - prepareLink: the front end puts its values on the link's component
    //   (the port's name and rate, the host and port). What it raises ends
    //   the opening as linkNotOpened.
    // - linkOpened: the link is open. false: the transfer does not start
    //   after all (the front end has said why) and the engine closes the link.
    // - linkNotOpened: preparing or opening raised `error` (a value that is
    //   no number, a serial port that cannot be opened).
    // - linkNotConnected: a TCP connect failed, with the client's message.
    // The transfer has not started after the last two.
    virtual void prepareLink() {}
    virtual bool linkOpened() { return true; }
    virtual void linkNotOpened(const std::exception& error) { (void)error; }
    virtual void linkNotConnected(const QString& message) { (void)message; }
};
