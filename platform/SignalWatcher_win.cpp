#include "platform/SignalWatcher.h"

#include <QMutex>
#include <QMutexLocker>

#include <csignal>
#include <windows.h>

namespace {

QMutex watcherLock;
SignalWatcher* watcher = nullptr;   // guarded by watcherLock

// Runs on a thread the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    int number = 0;
    switch (event) {
    case CTRL_C_EVENT: number = SIGINT; break;
    case CTRL_BREAK_EVENT: number = SIGBREAK; break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: number = SIGTERM; break;
    default: return FALSE;
    }
    {
        QMutexLocker lock(&watcherLock);
        if (!watcher)
            return FALSE;
        SignalWatcher* target = watcher;
        QMetaObject::invokeMethod(target, [target, number] { emit target->caught(number); },
                                  Qt::QueuedConnection);
    }
    // After a close the process ends as soon as this returns: give the
    // program the time Windows allows to close its link and write its
    // report; its own end ends this wait.
    if (number == SIGTERM)
        ::Sleep(INFINITE);
    return TRUE;
}

} // namespace

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent)
{
    {
        QMutexLocker lock(&watcherLock);
        watcher = this;
    }
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

SignalWatcher::~SignalWatcher()
{
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    QMutexLocker lock(&watcherLock);
    if (watcher == this)
        watcher = nullptr;
}

QString SignalWatcher::name(int signalNumber)
{
    switch (signalNumber) {
    case SIGINT: return QStringLiteral("Ctrl-C");
    case SIGBREAK: return QStringLiteral("Ctrl-Break");
    case SIGTERM: return QStringLiteral("console close");
    default: return QStringLiteral("signal %1").arg(signalNumber);
    }
}
