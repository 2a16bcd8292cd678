#pragma once
// The sender's command line. Defaults are those of a new settings file;
// no settings file is read or written.

#include "tools/common/ToolOptions.h"
#include "tools/common/ToolCommandLine.h"
#include "transfer/LinkDescription.h"
#include "transfer/TransferHost.h"

#include <QStringList>
#include <optional>

struct CliOptions {
    LinkDescription link;          // TCP 127.0.0.1:2101 unless --serial or --tcp
    ToolOptions::TcpAddress tcp;   // the TCP address as given, for messages
    TransferSettings settings;     // BCC, panel 1, source 0/1, Mensagens 0/1, 1000/1000 ms
    int blockSize = 512;
    QString hexPath;
    QString writeImagePath;
    QString reportPath;
    bool dryRun = false;
    bool force = false;            // send a file with integrity findings anyway
    Verbosity verbosity = Verbosity::Normal;

    // The link, the device and the timing in one line, as understood:
    // "TCP 127.0.0.1:2101, BCC panel 1, paced every 1000 ms, delay 1000 ms, blocks of 512 bytes".
    QString describe() const;
};

// The statuses the sender ends with.
enum CliExit {
    ExitSuccess = 0,
    ExitTransferFailed = 1,   // the link could not be opened, or the transfer aborted
    ExitBadInput = 2,         // bad arguments, a HEX file refused, an image file not written
    ExitSigint = 130,
    ExitSigterm = 143,
};

using CliParse = ToolParse<CliOptions>;

CliParse parseCliOptions(const QStringList& arguments);
