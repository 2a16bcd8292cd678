/*
 * Carries the device's side of the line over a pseudo-terminal, reading whenever the notifier
 * reports data. Between senders the terminal is held, and the first bytes that arrive end the
 * hold.
 */
#include "tools/devsim/PtyLink.h"

PtyLink::PtyLink(QString linkPath, QObject* parent)
    : DeviceLink(parent), m_linkPath(std::move(linkPath))
{
}

PtyLink::~PtyLink()
{
    // This body runs before the members are destroyed, so the notifier is gone before m_terminal,
    // whatever their order.
    m_notifier.reset();
}

bool PtyLink::open(QString* error)
{
    if (!m_terminal.open(m_linkPath, error))
        return false;
    m_path = m_terminal.path();
    m_notifier = std::make_unique<QSocketNotifier>(m_terminal.descriptor(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &PtyLink::readable);
    return true;
}

void PtyLink::readable()
{
    QByteArray bytes;
    for (;;) {
        switch (m_terminal.read(&bytes)) {
        case PseudoTerminal::Read::Bytes:
            if (m_terminal.holding()) {
                // The sender is announced before its bytes are passed on, since announcing clears
                // pending answers.
                m_terminal.releaseTerminal();
                announceSender(QStringLiteral("serial"));
            }
            emit received(bytes);
            continue;
        case PseudoTerminal::Read::NothingNow:
            return;
        case PseudoTerminal::Read::SenderGone:
            if (m_terminal.holding() || !m_terminal.holdTerminal())
                m_notifier->setEnabled(false); // nothing more can come
            else
                announceGone();
            return;
        }
    }
}

void PtyLink::write(const QByteArray& bytes)
{
    m_terminal.write(bytes);
}
