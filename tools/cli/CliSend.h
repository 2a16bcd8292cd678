#pragma once
// Sending prepared firmware over the link, with the event loop it needs.

class CliRun;
struct PreparedFirmware;

// Runs the transfer to its end and returns the exit status.
int sendFirmware(CliRun& run, const PreparedFirmware& firmware);
