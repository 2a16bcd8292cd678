#pragma once
// Ends the event loop cleanly on SIGINT, SIGTERM and SIGHUP, so that the
// terminal's symlink is removed and the output flushed. The handler only
// writes a byte to a pipe; the event loop does the rest.

#include <QObject>
#include <QSocketNotifier>
#include <memory>

class QuitOnSignal : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignal(QObject* parent = nullptr);

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};
