#pragma once
// The sender's command line. Defaults are those of a new settings file;
// no settings file is read or written.

#include "transfer/LinkHost.h"
#include "transfer/TransferHost.h"

#include <QStringList>
#include <optional>

struct CliOptions {
    LinkDescription link;          // TCP 127.0.0.1:2101 unless --serial or --tcp
    TransferSettings settings;     // BCC, panel 1, source 0/1, Mensagens 0/1, 1000/1000 ms
    int blockSize = 512;
    QString hexPath;
    QString writeImagePath;
    bool dryRun = false;
};

struct CliParse {
    std::optional<CliOptions> options;  // empty: exit with exitCode
    int exitCode = 0;
    QString message;                    // help text (stdout) or reason (stderr)
};

CliParse parseCliOptions(const QStringList& arguments);
