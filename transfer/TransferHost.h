#pragma once
// What the transfer engine needs from whoever runs it: the window, the
// command-line sender or a test. The engine reads the operator's values at
// the moment of use, writes the log, shows progress, and drives the link.

#include "protocol/FrameFormat.h"

#include <QByteArray>
#include <QString>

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

    // Link. beginOpen starts opening the selected link and must end with one
    // call of TransferEngine::openFinished (possibly before it returns).
    virtual void beginOpen() = 0;
    // Writes one frame on the link in use; throws VelumetError when it cannot
    // (the engine then aborts the transfer).
    virtual void writeFrame(const QByteArray& frame) = 0;
    // All bytes the link has received so far, possibly none.
    virtual QByteArray readAll() = 0;
    // After the last frame: waits until everything written has left the
    // program (nothing left in the port's or socket's buffers, on serial the
    // transmitter empty and the last RTS envelope ended), bounded by the
    // time the line needs for it plus a margin (serial) or by the connect
    // time-out (TCP). Must end with one call of TransferEngine::linkDrained
    // (possibly before it returns), unless the link closes first, which is
    // reported to TransferEngine::linkClosed as always.
    virtual void drainLink() = 0;
    // After success (once drained): the serial port closes 50 ms later, TCP at once.
    virtual void closeAfterSuccess() = 0;
    // After an abort: the link in use closes at once; closing a closed link
    // does nothing. Every close of the link, whoever caused it, is reported
    // to TransferEngine::linkClosed.
    virtual void closeNow() = 0;
};
