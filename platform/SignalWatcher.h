#pragma once
// Turns a request to end the program into a signal of the event loop, so
// that a program can close its link, flush its output and say what it
// stopped. One watcher per process.
//  - Linux: SIGINT, SIGTERM and SIGHUP. The handler only writes the signal's
//    number to a pipe; the event loop does the rest.
//  - Windows: the console's Ctrl-C, Ctrl-Break and close, as SIGINT, SIGBREAK
//    and SIGTERM. On a close, Windows ends the process a few seconds after
//    the handler returns: the handler waits there for the program to finish.
//    (A program without a console gets none of these.)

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
    // "SIGINT", "SIGTERM", "SIGHUP"; on Windows "Ctrl-C", "Ctrl-Break", "console close".
    static QString name(int signalNumber);

signals:
    void caught(int signalNumber);

private:
    std::unique_ptr<QSocketNotifier> m_notifier;   // Linux: the pipe's reading end
};
