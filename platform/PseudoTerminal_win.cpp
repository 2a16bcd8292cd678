#include "platform/PseudoTerminal.h"

// Windows has no pseudo-terminals: the simulator is reached over TCP there.

PseudoTerminal::~PseudoTerminal() = default;

bool PseudoTerminal::open(const QString&, QString* error)
{
    *error = QStringLiteral("this system has no pseudo-terminals; use --tcp");
    return false;
}

PseudoTerminal::Read PseudoTerminal::read(QByteArray*) { return Read::SenderGone; }
void PseudoTerminal::write(const QByteArray&) {}
bool PseudoTerminal::holdTerminal() { return false; }
void PseudoTerminal::releaseTerminal() {}
