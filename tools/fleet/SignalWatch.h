#pragma once
// SIGINT and SIGTERM become a Qt signal on the event loop, carrying which
// one came, so a run can stop its links, keep its state and report, and
// exit 130 or 143. The handler only writes the number to a pipe.

#include <QObject>
#include <QSocketNotifier>
#include <memory>

class SignalWatch : public QObject {
    Q_OBJECT
public:
    explicit SignalWatch(QObject* parent = nullptr);
    ~SignalWatch() override;

signals:
    void caught(int signalNumber);

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};
