#pragma once
// Turns SIGINT, SIGTERM and SIGHUP into a signal of the event loop, so that
// a program can close its link, flush its output and say what it stopped.
// The handler only writes the signal's number to a pipe; the event loop does
// the rest. One watcher per process.

#include <QObject>
#include <QSocketNotifier>
#include <memory>

class SignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

    // The exit status a shell gives for a signal: 128 + its number (130, 143).
    static int exitStatusFor(int signalNumber) { return 128 + signalNumber; }
    // "SIGINT", "SIGTERM", "SIGHUP".
    static QString name(int signalNumber);

signals:
    void caught(int signalNumber);

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};
