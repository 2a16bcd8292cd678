#pragma once
// A new pseudo-terminal in raw mode, standing for the device's serial port:
// a sender opens its path (or the symlink made to it) as a serial port.
//
// While no sender has the terminal open, the link keeps the terminal's other
// end open itself, so that the master side does not report a hang-up without
// end; it lets go as soon as a sender writes, so that it notices the sender
// closing the port.

#include "platform/PseudoTerminal.h"
#include "tools/devsim/DeviceLink.h"

#include <QSocketNotifier>
#include <memory>

class PtyLink : public DeviceLink {
    Q_OBJECT
public:
    explicit PtyLink(QString linkPath = {}, QObject* parent = nullptr);
    ~PtyLink() override;

    bool open(QString* error) override;
    QString address() const override { return m_path; }

protected:
    void write(const QByteArray& bytes) override;

private:
    void readable();

    QString m_linkPath;
    QString m_path;
    PseudoTerminal m_terminal;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
