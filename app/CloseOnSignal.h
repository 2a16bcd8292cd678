#pragma once
// A request to end the program (SIGTERM from a session's logout or a service
// manager, SIGINT, SIGHUP) closes the windows as their close buttons would, so
// the settings are saved on the way out. The handler only writes a byte to a
// pipe; the event loop does the rest.

#include <QObject>
#include <QSocketNotifier>
#include <memory>

class CloseOnSignal : public QObject {
    Q_OBJECT
public:
    explicit CloseOnSignal(QObject* parent = nullptr);

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};
