#include "link/TComPort_p.h"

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

// The serial library's errors that end a read or a write on an open port.
bool failsTheLine(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::UnknownError:
        return true;
    default:
        return false;
    }
}

} // namespace

TComPort::TComPort(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>([this](std::uint64_t session) {
        QMetaObject::invokeMethod(this, [this, session] { drained(session); },
                                  Qt::QueuedConnection);
    }))
{
    connect(&d->port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        // Errors of a failed opening are the opening's exception.
        if (!failsTheLine(error) || d->quiet || !d->port.isOpen())
            return;
        // A hung-up line reads as end of file, which the port reports as a
        // plain read error before it sees the loss itself.
        if (error == QSerialPort::ResourceError || TComPortSystem::lineHungUp(d->port))
            closeLostPort();
        else
            deliver(Event::Error, ceIOE);
    });
    connect(&d->port, &QSerialPort::readyRead, this, &TComPort::portReadyRead);
    connect(&d->port, &QSerialPort::bytesWritten, this, &TComPort::portBytesWritten);
    d->wireTimer.setSingleShot(true);
    d->wireTimer.setTimerType(Qt::PreciseTimer);
    connect(&d->wireTimer, &QTimer::timeout, this, &TComPort::releaseDrained);
}

TComPort::~TComPort()
{
    if (d->port.isOpen()) {
        FlagScope quiet(d->quiet);
        d->port.close();
    }
    // The drain thread posts to this object: it must be gone first.
    d->drain.reset();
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
    return d->port.isOpen();
}

void TComPort::Open()
{
    if (Active())
        throw ELinkError(QStringLiteral("Port %1 is already open").arg(m_portName));
    if (m_portName.trimmed().isEmpty())
        throw ESerialOpenError(ClassifySerialOpenFailure(m_portName, QString(), QSerialPort::NoError, QString()));

    d->port.setPortName(TComPortSystem::systemLocation(m_portName));
    d->port.setBaudRate(m_baudrate);
    d->port.setDataBits(QSerialPort::Data8);
    d->port.setParity(QSerialPort::NoParity);
    d->port.setStopBits(QSerialPort::OneStop);
    d->port.setFlowControl(QSerialPort::NoFlowControl);
    // The port locks the device and asks the driver for exclusive use.
    if (!d->port.open(QIODevice::ReadWrite))
        throw ESerialOpenError(ClassifySerialOpenFailure(m_portName, TComPortSystem::systemLocation(m_portName),
                                                         d->port.error(), d->port.errorString()));

    d->wire.start(int(d->port.baudRate()));
    d->lineErrors.forget();
    d->lineErrors.take(d->port);   // the counts so far are someone else's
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
        FlagScope quiet(d->quiet);
        d->port.close();
    }
    d->wire.stop();   // drains still running belong to the closed session
    d->wireTimer.stop();
    d->heldReceive = false;
    d->heldTxEmpty = 0;
    d->heldErrors = 0;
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
        FlagScope quiet(d->quiet);
        d->port.setRequestToSend(on);
    }
    emit rtsLamp(on);
}

void TComPort::applyModemLines()
{
    // A pseudo-terminal has no modem lines: the requests fail and are let be.
    FlagScope quiet(d->quiet);
    d->port.setDataTerminalReady(true);
    d->port.setRequestToSend(m_rts);
}

void TComPort::Write(const QByteArray& bytes)
{
    if (!Active())
        throw ELinkError(QStringLiteral("Port %1 is not open").arg(m_portName));
    if (d->port.write(bytes) != bytes.size())
        throw ELinkError(QStringLiteral("Write to port %1 failed: %2").arg(m_portName, d->port.errorString()));
    d->wire.written(bytes.size(), WireClock::Clock::now());
    emit txLamp(true);
    if (d->port.bytesToWrite() == 0)   // nothing to send, nothing queued before
        startDrains();
}

QByteArray TComPort::ReadAll()
{
    if (!Active())
        return {};
    d->readDuringDelivery = true;
    return d->port.readAll();
}

void TComPort::closeLostPort()
{
    // The device is gone. Closing inside the port's own notification is not
    // safe, and the port may report the loss more than once meanwhile.
    const std::uint64_t session = d->wire.session();
    QMetaObject::invokeMethod(this, [this, session] {
        if (session == d->wire.session())
            Close();
    }, Qt::QueuedConnection);
}

void TComPort::portReadyRead()
{
    if (const int errors = d->lineErrors.take(d->port))
        deliver(Event::Error, errors);
    deliver(Event::Receive);
}

void TComPort::portBytesWritten(qint64 count)
{
    d->wire.carry(count, WireClock::Clock::now());
    if (d->port.bytesToWrite() == 0)
        startDrains();
}

void TComPort::startDrains()
{
    // All bytes written so far are with the driver; each write gets its wait.
    for (int writes = d->wire.startDrains(); writes > 0; --writes) {
        if (!d->drain->drain(d->port.handle(), d->wire.session())) {
            const std::uint64_t session = d->wire.session();
            QMetaObject::invokeMethod(this, [this, session] { drained(session); },
                                      Qt::QueuedConnection);
        }
    }
}

void TComPort::drained(std::uint64_t session)
{
    if (d->wire.drainReported(session))
        releaseDrained();
}

// Writes are reported in order, each once the driver has sent it and the
// line has had its wire time.
void TComPort::releaseDrained()
{
    while (Active()) {
        const WireClock::Release next = d->wire.release(WireClock::Clock::now());
        if (next.kind == WireClock::Release::Wait) {
            d->wireTimer.start(int(next.wait.count()));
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
    const int baud = int(d->port.baudRate());
    const qint64 wireLeft = d->wire.msUntilFree(WireClock::Clock::now());
    return std::max(wireLeft, WireTime::ms(TComPortSystem::bytesInDriver(d->port), baud)) + WireTime::ms(d->port.bytesToWrite(), baud);
}

void TComPort::deliver(Event event, int errors)
{
    switch (event) {
    case Event::Receive: d->heldReceive = true; break;
    case Event::TxEmpty: ++d->heldTxEmpty; break;
    case Event::Error: d->heldErrors |= errors; break;
    }
    // A handler that lets the event loop turn (a modal box) gets no second
    // event until it has returned.
    if (d->delivering)
        return;
    while (Active()) {
        if (d->heldErrors != 0) {
            const int held = std::exchange(d->heldErrors, 0);
            FlagScope busy(d->delivering);
            emit OnError(held);
        } else if (d->heldReceive) {
            d->heldReceive = false;
            const std::uint64_t session = d->wire.session();
            const qint64 waiting = d->port.bytesAvailable();
            {
                FlagScope busy(d->delivering);
                d->readDuringDelivery = false;
                emit rxLamp();
                emit OnReceive(int(waiting));
            }
            // Bytes that came in while the handler ran raise no readyRead of
            // their own: they are announced now.
            if (session == d->wire.session() && Active()
                && d->port.bytesAvailable() > (d->readDuringDelivery ? 0 : waiting))
                d->heldReceive = true;
        } else if (d->heldTxEmpty > 0) {
            --d->heldTxEmpty;
            FlagScope busy(d->delivering);
            emit OnTxEmpty();
        } else {
            break;
        }
    }
}
