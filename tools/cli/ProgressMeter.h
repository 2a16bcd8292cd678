#pragma once
// A one-line progress bar on a terminal: blocks done (acknowledged when
// answers are awaited, sent when paced), percent, bytes per second and time
// left. It is redrawn at most ten times a second, whatever the block rate;
// a line for the same terminal clears it first and it comes back at the
// next redraw. A terminal that cannot redraw a line in
// place (a Windows console without virtual-terminal processing, TERM=dumb)
// gets the bar as a plain line at the start and at each further tenth.

#include "tools/common/ToolLog.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdio>

class ProgressMeter : public QObject, public ToolLog::LiveArea {
    Q_OBJECT
public:
    static constexpr int RedrawIntervalMs = 100;

    // Draws only when `out` is a terminal; `sharesTerminalWithLog` says
    // whether log lines (stdout) go to the same terminal.
    ProgressMeter(std::FILE* out, bool sharesTerminalWithLog, QObject* parent = nullptr);
    ~ProgressMeter() override { finish(); }

    bool enabled() const { return m_enabled; }
    void start(int maximum);
    // Where the transfer stands; drawn at the next redraw.
    void update(int blocksDone, qint64 bytesDone, double bytesPerSecond);
    void clearFor(std::FILE* stream) override;
    void restore() override {}   // back at the next redraw
    void finish();   // clears the bar for good
    int redraws() const { return m_redraws; }

    // The bar's text for a moment of the transfer (no terminal codes).
    static QString text(int position, int maximum, double bytesPerSecond, qint64 bytesLeft);

private:
    void redraw();
    void clear();

    std::FILE* m_out;
    bool m_enabled;
    bool m_inPlace;   // redrawn over itself, not line after line
    bool m_shares;
    int m_tenthShown = -1;   // plain lines: the last tenth printed
    bool m_running = false;
    bool m_drawn = false;
    bool m_dirty = false;
    int m_maximum = 0;
    int m_position = 0;
    qint64 m_bytes = 0;
    double m_rate = 0;
    int m_redraws = 0;
    QTimer m_timer;
};
