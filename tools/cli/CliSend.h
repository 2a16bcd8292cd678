#pragma once
// Sending prepared firmware over the link, with the event loop it needs.
//
// It is built as a module of its own, velumet-cli-send.so, that velumet-cli
// loads only when it sends. The serial port and network libraries, and the
// many they pull in (Kerberos, proxy settings, udev), then cost a dry run
// nothing: loading them was the larger part of its time.

#include <QString>

class CliRun;
struct PreparedFirmware;

// Runs the transfer to its end and returns the exit status.
extern "C" int VelumetCliSend(CliRun& run, const PreparedFirmware& firmware);
using CliSendFunction = int (*)(CliRun& run, const PreparedFirmware& firmware);

// Loads the module: beside the program (a build folder), else in the
// program's library folder (installed). Null, with the reason, when it cannot.
CliSendFunction LoadCliSend(QString* reason);
