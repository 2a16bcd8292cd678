#pragma once
// The simulator's command line.

#include "tools/common/ToolOptions.h"
#include "tools/common/ToolCommandLine.h"
#include "tools/devsim/AnswerPlan.h"
#include "tools/devsim/SimDevice.h"

#include <QHostAddress>
#include <QList>
#include <QStringList>
#include <optional>

struct DevSimOptions {

    bool pty = false;
    QString linkPath;                                  // --link, with --pty
    ToolOptions::TcpAddress listen;                    // --tcp, as given
    QHostAddress host = QHostAddress::LocalHost;       // --tcp, resolved
    FrameFormat format = FrameFormat::Bcc;
    QList<DeviceAddress> devices{DeviceAddress{}};     // the bus: one or more devices
    QList<int> failing;                                // --fail: bus addresses that never answer
    Answer answer = Answer::Ack;
    QList<Answer> script;
    int answerDelayMs = 0;
    int expectedBlocks = 0;                            // --blocks; 0 = from the frames
    QString outPath;                                   // may hold {address}
    bool once = false;
    Verbosity verbosity = Verbosity::Normal;

    // The number that tells a device apart on this bus: the panel (BCC) or the id (CRC16).
    int busAddress(const DeviceAddress& device) const;
    // --out for one device, {address} replaced by its bus address.
    QString outPathFor(const DeviceAddress& device) const;
};

using DevSimParse = ToolParse<DevSimOptions>;

DevSimParse parseDevSimOptions(const QStringList& arguments);
