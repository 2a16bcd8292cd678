#include "app/CloseOnSignal.h"

#include <QApplication>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int pipeEnds[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(pipeEnds[1], &byte, 1);
}

} // namespace

CloseOnSignal::CloseOnSignal(QObject* parent) : QObject(parent)
{
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [] {
        char drain[16];
        while (::read(pipeEnds[0], drain, sizeof drain) > 0) {
        }
        // An open dialog (the About box, a file dialog) is closed as well, so
        // that its own event loop ends and the program with it.
        QApplication::closeAllWindows();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(s, &sa, nullptr);
}
