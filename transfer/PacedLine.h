#pragma once
// Whether paced frames fit the serial line they go out on. A frame holds the
// line for its wire time at the port's rate (WireTime) plus the RTS lead and
// hold times. Paced frames leave one pacing period (Timeout) apart, or a
// whole number of periods when the delay is not shorter than the period.
// When that is less than the time a frame holds the line, frames queue up
// behind each other and the transfer takes the line's time, not the pacing's;
// it still runs, but the operator is told which Timeout fits.
// With answers awaited, a frame and its answer must fit the answer time-out:
// the frame's wire time, the RTS lead and hold times and the answer's wire
// time. When they do not, every answer comes after its time-out, and the
// operator is told which Timeout fits.

#include "transfer/LinkDescription.h"
#include "transfer/TransferHost.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <optional>

namespace PacedLine {

struct Misfit {
    int frameMs = 0;     // the largest frame's time on the line, RTS times (and, awaited, its answer) included
    int spacingMs = 0;   // how far apart paced frames leave; awaited: the answer time-out
    int baud = 0;
    bool awaited = false;   // answers awaited: a frame and its answer against the time-out
    bool gateway = false;   // a TCP gateway's line: no RTS times of ours
    // The smallest Timeout with which every frame fits its period.
    int smallestTimeoutMs() const { return frameMs; }
};

// For a transfer on a serial line at `baud` bit/s with RTS time `rtsMs`, of
// `blocks` (entry 0 empty): how it misses the line, or nothing when it fits
// or does not go over a serial line.
std::optional<Misfit> check(bool serial, int baud, int rtsMs, const TransferSettings& settings,
                            const QVector<QByteArray>& blocks);
// The same for a link: a serial line, or a gateway's line when its rate is stated.
std::optional<Misfit> check(const LinkDescription& link, const TransferSettings& settings,
                            const QVector<QByteArray>& blocks);

// The window's log line ("Atenção: ...") and the programs' warning (English,
// without the "warning: " their logger puts before it).
QString logLine(const Misfit& misfit);
QString warning(const Misfit& misfit);

} // namespace PacedLine
