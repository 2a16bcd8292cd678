// The window's load of a large firmware, as the operator sees it: the real
// main window, offscreen, opens a generated HEX file (the dialog's answer is
// given in advance) and loads it with its loader thread. Meanwhile a 1 ms
// timer on the window's thread notes the longest gap between its ticks: the
// longest time the window would not have answered. Target: under 50 ms.
//
// Usage: QT_QPA_PLATFORM=offscreen bench_window_load [MiB=16] [runs=3]

#include "app/TFrmMek.h"
#include "ui/LogPanel.h"
#include "ui_TFrmMek.h"
#include "../../tests/support/HexRecords.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The longest gap between the ticks of a 1 ms timer on this thread.
class StallMeter : public QObject {
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double stopMs()
    {
        tick();
        m_timer.stop();
        return m_longest / 1e6;
    }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

QByteArray pseudoRandomImage(qsizetype size)
{
    QByteArray image(size, Qt::Uninitialized);
    quint32 state = 0x12345678;
    for (char& b : image) {
        state = state * 1664525u + 1013904223u;
        b = char(state >> 24);
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 16;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    QTemporaryDir dir;
    const QString hex = dir.filePath(QStringLiteral("firmware.hex"));
    const QByteArray image = HexRecords::withArm7Vectors(pseudoRandomImage(qsizetype(mib) << 20));
    {
        QFile f(hex);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(hex));
        f.write(HexRecords::file(image).toLatin1());
    }
    // The window keeps its settings beside the executable; start from none.
    const QString ini = QCoreApplication::applicationFilePath() + QStringLiteral(".ini");
    QFile::remove(ini);

    std::printf("bench_window_load: %d MiB image, %lld bytes of HEX, %d runs\n", mib,
                static_cast<long long>(QFile(hex).size()), runs);
    std::vector<double> stalls, totals;
    for (int r = 0; r < runs; ++r) {
        TFrmMek w;
        w.show();
        w.setOpenDialog([&](QWidget*, const QString&, const QString&) { return hex; });
        QCoreApplication::processEvents();

        StallMeter meter;
        QElapsedTimer total;
        meter.start();
        total.start();
        // Clicked from the event loop, as the operator's click would be.
        QTimer::singleShot(0, w.form()->btnProcurarArq, &QPushButton::click);
        QElapsedTimer guard;
        guard.start();
        bool started = false;
        while (guard.elapsed() < 600000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            started = started || w.loading();
            if (started && !w.loading())
                break;
        }
        const double stall = meter.stopMs();
        const double ms = total.nsecsElapsed() / 1e6;
        const QStringList log = w.form()->Memo->lines();
        if (log.isEmpty() || log.last() != QStringLiteral("Arquivo carregado com sucesso")
            || w.ImageSize != image.size())
            qFatal("the load did not succeed: %s", qPrintable(log.join(QStringLiteral(" | "))));
        stalls.push_back(stall);
        totals.push_back(ms);
        std::printf("  run %d: load %.0f ms, longest stall of the event loop %.1f ms\n", r + 1, ms, stall);
        std::printf("  log: %s\n", qPrintable(log.join(QStringLiteral(" | "))));
    }
    QFile::remove(ini);
    std::sort(stalls.begin(), stalls.end());
    std::sort(totals.begin(), totals.end());
    std::printf("longest stall: median %.1f ms, worst %.1f ms (target < 50); load median %.0f ms\n",
                stalls[stalls.size() / 2], stalls.back(), totals[totals.size() / 2]);
    return 0;
}
