#pragma once
// A one-line progress bar on a terminal: blocks sent, bytes per second and
// time left. Lines printed to the same terminal go above it: clear() before
// printing, redraw() after.

#include <QElapsedTimer>
#include <QString>
#include <cstdio>

class ProgressMeter {
public:
    // Draws only when `out` is a terminal.
    ProgressMeter(std::FILE* out, int blockSize);
    ~ProgressMeter() { finish(); }

    void start(int maximum);
    void moved(int position);
    void clear();
    void redraw();
    void finish();   // clears the bar for good

    // The bar's text for a moment of the transfer (no terminal codes).
    static QString text(int position, int maximum, qint64 bytes, qint64 elapsedMs);

private:
    std::FILE* m_out;
    bool m_enabled;
    int m_blockSize;
    bool m_running = false;
    bool m_drawn = false;
    int m_maximum = 0;
    int m_position = 0;
    QElapsedTimer m_clock;
};
