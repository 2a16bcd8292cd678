#include "link/TComPort.h"

#include "link/LineDrain.h"
#include "link/SerialOpenFailure.h"
#include "protocol/Errors.h"
#include "protocol/WireTime.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>
#include <utility>

namespace {

// Sets a flag for the length of a scope, also when a handler throws.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~FlagScope() { m_flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
};

} // namespace

TComPort::TComPort(QObject* parent)
    : QObject(parent)
    , m_drain(std::make_unique<LineDrain>([this](std::uint64_t session) {
        QMetaObject::invokeMethod(this, [this, session] { drained(session); },
                                  Qt::QueuedConnection);
    }))
{
    connect(&m_port, &QSerialPort::errorOccurred, this, &TComPort::portError);
    connect(&m_port, &QSerialPort::readyRead, this, &TComPort::portReadyRead);
    connect(&m_port, &QSerialPort::bytesWritten, this, &TComPort::portBytesWritten);
    m_wireTimer.setSingleShot(true);
    m_wireTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_wireTimer, &QTimer::timeout, this, &TComPort::releaseDrained);
}

TComPort::~TComPort()
{
    if (m_port.isOpen()) {
        FlagScope quiet(m_quiet);
        m_port.close();
    }
    // The drain thread posts to this object: it must be gone first.
    m_drain.reset();
}

QStringList TComPort::StableNames(const QString& folder)
{
    QStringList names;
    const QDir dir(folder);
    const QFileInfoList links = dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& link : links) {
        // A link left behind by an adapter just pulled out leads nowhere.
        if (link.exists())
            names << link.absoluteFilePath();
    }
    names.sort();
    return names;
}

void TComPort::setPortName(const QString& name)
{
    if (name == m_portName)
        return;
    if (Active())
        throw ELinkError(QStringLiteral("Cannot change the name of the open port %1").arg(m_portName));
    m_portName = name;
}

void TComPort::setBaudrate(int bitsPerSecond)
{
    m_baudrate = bitsPerSecond;
}

bool TComPort::Active() const
{
    return m_port.isOpen();
}

void TComPort::Open()
{
    if (Active())
        throw ELinkError(QStringLiteral("Port %1 is already open").arg(m_portName));
    if (m_portName.trimmed().isEmpty())
        throw ESerialOpenError(ClassifySerialOpenFailure(m_portName, QString(), QSerialPort::NoError, QString()));

    m_port.setPortName(systemLocation(m_portName));
    m_port.setBaudRate(m_baudrate);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    // The port locks the device and asks the driver for exclusive use.
    if (!m_port.open(QIODevice::ReadWrite))
        throw ESerialOpenError(ClassifySerialOpenFailure(m_portName, systemLocation(m_portName),
                                                         m_port.error(), m_port.errorString()));

    m_wire.start(int(m_port.baudRate()));
    m_counters = LineCounters{};
    newLineErrors();   // the counts so far are someone else's
    applyModemLines();
    emit rtsLamp(m_rts);
    emit OnActivate();
}

void TComPort::Close()
{
    if (!Active())
        return;
    {
        // A device that is already gone fails to restore its settings.
        FlagScope quiet(m_quiet);
        m_port.close();
    }
    m_wire.stop();   // drains still running belong to the closed session
    m_wireTimer.stop();
    m_heldReceive = false;
    m_heldTxEmpty = 0;
    m_heldErrors = 0;
    emit txLamp(false);
    emit rtsLamp(false);
    emit OnDeactivate();
}

void TComPort::setRTS(bool on)
{
    m_rts = on;
    if (!Active())
        return;
    {
        FlagScope quiet(m_quiet);
        m_port.setRequestToSend(on);
    }
    emit rtsLamp(on);
}

void TComPort::applyModemLines()
{
    // A pseudo-terminal has no modem lines: the requests fail and are let be.
    FlagScope quiet(m_quiet);
    m_port.setDataTerminalReady(true);
    m_port.setRequestToSend(m_rts);
}

void TComPort::Write(const QByteArray& bytes)
{
    if (!Active())
        throw ELinkError(QStringLiteral("Port %1 is not open").arg(m_portName));
    if (m_port.write(bytes) != bytes.size())
        throw ELinkError(QStringLiteral("Write to port %1 failed: %2").arg(m_portName, m_port.errorString()));
    m_wire.written(bytes.size(), WireClock::Clock::now());
    emit txLamp(true);
    if (m_port.bytesToWrite() == 0)   // nothing to send, nothing queued before
        startDrains();
}

QByteArray TComPort::ReadAll()
{
    if (!Active())
        return {};
    m_readDuringDelivery = true;
    return m_port.readAll();
}

void TComPort::portError(QSerialPort::SerialPortError error)
{
    // Errors of a failed opening are the opening's exception.
    if (error == QSerialPort::NoError || m_quiet || !m_port.isOpen())
        return;
    switch (error) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::UnknownError:
        // A hung-up line reads as end of file, which the port reports as a
        // plain read error before it sees the loss itself.
        if (error == QSerialPort::ResourceError || lineHungUp()) {
            closeLostPort();
        } else {
            deliver(Event::Error, ceIOE);
        }
        break;
    default:
        break;
    }
}

void TComPort::closeLostPort()
{
    // The device is gone. Closing inside the port's own notification is not
    // safe, and the port may report the loss more than once meanwhile.
    const std::uint64_t session = m_wire.session();
    QMetaObject::invokeMethod(this, [this, session] {
        if (session == m_wire.session())
            Close();
    }, Qt::QueuedConnection);
}

void TComPort::portReadyRead()
{
    if (const int errors = newLineErrors())
        deliver(Event::Error, errors);
    deliver(Event::Receive);
}

void TComPort::portBytesWritten(qint64 count)
{
    m_wire.carry(count, WireClock::Clock::now());
    if (m_port.bytesToWrite() == 0)
        startDrains();
}

void TComPort::startDrains()
{
    // All bytes written so far are with the driver; each write gets its wait.
    for (int writes = m_wire.startDrains(); writes > 0; --writes) {
        if (!m_drain->drain(m_port.handle(), m_wire.session())) {
            const std::uint64_t session = m_wire.session();
            QMetaObject::invokeMethod(this, [this, session] { drained(session); },
                                      Qt::QueuedConnection);
        }
    }
}

void TComPort::drained(std::uint64_t session)
{
    if (m_wire.drainReported(session))
        releaseDrained();
}

// Writes are reported in order, each once the driver has sent it and the
// line has had its wire time.
void TComPort::releaseDrained()
{
    while (Active()) {
        const WireClock::Release next = m_wire.release(WireClock::Clock::now());
        if (next.kind == WireClock::Release::Wait) {
            m_wireTimer.start(int(next.wait.count()));
            return;
        }
        if (next.kind == WireClock::Release::None)
            return;
        if (next.allOver)
            emit txLamp(false);
        deliver(Event::TxEmpty);
    }
}

qint64 TComPort::LineTimeLeftMs() const
{
    if (!Active())
        return 0;
    const int baud = int(m_port.baudRate());
    const qint64 wireLeft = m_wire.msUntilFree(WireClock::Clock::now());
    return std::max(wireLeft, WireTime::ms(bytesInDriver(), baud)) + WireTime::ms(m_port.bytesToWrite(), baud);
}

void TComPort::deliver(Event event, int errors)
{
    switch (event) {
    case Event::Receive: m_heldReceive = true; break;
    case Event::TxEmpty: ++m_heldTxEmpty; break;
    case Event::Error: m_heldErrors |= errors; break;
    }
    // A handler that lets the event loop turn (a modal box) gets no second
    // event until it has returned.
    if (m_delivering)
        return;
    while (Active()) {
        if (m_heldErrors != 0) {
            const int held = std::exchange(m_heldErrors, 0);
            FlagScope busy(m_delivering);
            emit OnError(held);
        } else if (m_heldReceive) {
            m_heldReceive = false;
            const std::uint64_t session = m_wire.session();
            const qint64 waiting = m_port.bytesAvailable();
            {
                FlagScope busy(m_delivering);
                m_readDuringDelivery = false;
                emit rxLamp();
                emit OnReceive(int(waiting));
            }
            // Bytes that came in while the handler ran raise no readyRead of
            // their own: they are announced now.
            if (session == m_wire.session() && Active()
                && m_port.bytesAvailable() > (m_readDuringDelivery ? 0 : waiting))
                m_heldReceive = true;
        } else if (m_heldTxEmpty > 0) {
            --m_heldTxEmpty;
            FlagScope busy(m_delivering);
            emit OnTxEmpty();
        } else {
            break;
        }
    }
}
