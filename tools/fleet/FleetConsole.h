#pragma once
// What a run shows while it goes and when it ends. On a terminal that redraws
// lines in place (Console::understandsEscapes) one live line per link
// (device, blocks done of N - acknowledged when answers are awaited -, rate),
// redrawn at most ten times a second, with finished devices printed above;
// otherwise (a file, a pipe, a console that prints escape codes as text) one
// line per event, as a log a script or a CI server keeps. -q shows only failures and the
// summary; -v adds each device's log lines as the window shows them.

#include "tools/common/ToolCommandLine.h"
#include "tools/common/ToolLog.h"
#include "tools/fleet/FleetRun.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>

class FleetConsole : public QObject, public ToolLog::LiveArea {
    Q_OBJECT
public:
    // Writes through `log`, the live lines on stdout when `live`.
    FleetConsole(const Manifest& manifest, Verbosity verbosity, bool live, ToolLog& log, QObject* parent = nullptr);
    ~FleetConsole() override;

    void follow(FleetRun& run);

    // Devices that already hold their image, said once at the start.
    void upToDate(const QVector<DeviceOutcome>& outcomes);
    void finish(const FleetRun& run);
    // The closing table and summary line for a run's outcomes.
    static QStringList table(const Manifest& manifest, const QVector<DeviceOutcome>& outcomes);
    static QString summary(const QVector<DeviceOutcome>& outcomes);
    static QString resultText(const DeviceOutcome& outcome);
    // --dry-run: the links in the order they start, each link's devices in
    // the order they are sent, and every image with its size and digest.
    static QStringList planText(const Manifest& manifest, const FirmwareSet& firmware,
                                const QVector<LinkPlan>& plan, int jobs);

    void clearFor(std::FILE* stream) override;
    void restore() override;

private:
    struct LinkLine {
        QString device;
        int block = 0;
        int count = 0;
        int attempt = 0;
        int blockSize = 0;
        QElapsedTimer since;   // the attempt's start
        bool busy = false;
        bool done = false;
    };

    QString who(int device) const;
    void event(const QString& line);
    void clearLive();
    void drawLive();
    QString liveText(int link) const;

    const Manifest& m_manifest;
    const Verbosity m_verbosity;
    bool m_live;
    ToolLog& m_log;
    QHash<int, LinkLine> m_links;   // by link index, in start order below
    QVector<int> m_linkOrder;
    int m_drawnLines = 0;
    bool m_dirty = false;
    QTimer m_redraw;
};
