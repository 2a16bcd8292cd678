#pragma once
// What the transfer engine needs from whoever runs it: the window, the
// command-line sender or a test. The engine reads the operator's values at
// the moment of use, writes the log and shows progress; the engine drives the
// link itself.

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

    // The front end's part of opening: it sets up the link's component from
    // its own values and opens the link, and must end with one call of
    // TransferEngine::openFinished (possibly before it returns). Writing,
    // reading, draining and closing the link are the engine's.
    virtual void beginOpen() = 0;
};
