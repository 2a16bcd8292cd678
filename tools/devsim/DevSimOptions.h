#pragma once
// The simulator's command line.

#include "tools/devsim/AnswerPlan.h"
#include "tools/devsim/SimDevice.h"

#include <QHostAddress>
#include <QStringList>
#include <optional>

struct DevSimOptions {
    bool pty = false;
    QString linkPath;                                  // --link, with --pty
    QHostAddress host = QHostAddress::LocalHost;       // --tcp
    quint16 port = 2101;
    FrameReader::Format format = FrameReader::Format::Bcc;
    DeviceAddress address;
    Answer answer = Answer::Ack;
    QList<Answer> script;
    int answerDelayMs = 0;
    int expectedBlocks = 0;                            // --blocks; 0 = from the frames
    QString outPath;
    bool once = false;
};

struct DevSimParse {
    std::optional<DevSimOptions> options;  // empty: exit with `exitCode`
    int exitCode = 0;
    QString message;                       // help text (stdout) or reason (stderr)
};

DevSimParse parseDevSimOptions(const QStringList& arguments);
