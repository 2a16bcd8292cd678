#pragma once
// The serial port of the RS-485 link.
//
// - Port names are the ones shown in the port box. Linux: "ttyS0",
//   "ttyUSB0", opened as the matching /dev device; a name with a "/" in it
//   is a path, so a pseudo-terminal or a symlink to one works as well.
//   Windows: "COM1", "COM3".
// - Its inner working is in TComPort_p.h; what differs between the systems
//   is in TComPort_unix.cpp and TComPort_win.cpp.
// - The port opens 8N1, no flow control, DTR on and RTS at its stored value
//   (on until someone sets it off). A line without modem lines (a
//   pseudo-terminal) still carries data; RTS and DTR are then stored only.
// - Write() returns at once. OnTxEmpty follows once per Write(), when the
//   last bit of that write has left the UART, not when the bytes reached
//   the driver: the RS-485 driver must stay on until then. It never comes
//   before the line could have carried the bytes at the port's rate (ten bit
//   times a character, counted from when the driver took them): a driver
//   that says empty sooner (a pseudo-terminal, an adapter with a buffer of
//   its own) has not put them on the wire yet.
// - Every signal is emitted on the thread that owns the port (the UI thread).
//   While a handler of OnReceive, OnTxEmpty or OnError runs (it may show a
//   modal box), no other of these three is delivered; they follow after it.
// - A port that vanishes while open (an adapter pulled out) closes itself and
//   emits OnDeactivate.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class TComPort : public QObject {
    Q_OBJECT
public:
    // Bits of OnError's argument, with the values of the Windows CE_ flags.
    enum LineError {
        ceRxOver = 0x0001,    // the driver's receive buffer overflowed
        ceOverrun = 0x0002,   // the UART lost a character
        ceRxParity = 0x0004,
        ceFrame = 0x0008,
        ceBreak = 0x0010,
        ceIOE = 0x0400,       // a read or write on the port failed
    };

    explicit TComPort(QObject* parent = nullptr);
    ~TComPort() override;   // closes an open port without signals

    // The machine's serial ports as shown in the port box. Linux: their device
    // names in text order, then the stable names of StableNames(). Windows:
    // COM1, COM3, COM10 in the order of their numbers.
    static QStringList PortList();

    // The port a new TComPort names: "ttyS0" on Linux, "COM1" on Windows.
    static QString DefaultPortName();

    // The ports' names that survive re-plugging (a USB adapter's serial
    // number), as full paths of the links in `folder` whose device is present,
    // in text order; nothing when the folder does not exist.
    static QStringList StableNames(const QString& folder = QStringLiteral("/dev/serial/by-id"));

    QString PortName() const { return m_portName; }
    void setPortName(const QString& name);   // throws ELinkError while open
    int Baudrate() const { return m_baudrate; }
    void setBaudrate(int bitsPerSecond);     // in force from the next Open()

    // Throws ESerialOpenError (saying why and what to do) when the port is
    // not named, absent, in use or not allowed, ELinkError when it is already
    // open; OnActivate has been emitted when it returns.
    void Open();
    void Close();   // emits OnDeactivate; nothing on a closed port
    bool Active() const;

    bool RTS() const { return m_rts; }
    void setRTS(bool on);   // follows at once while open, else at Open()

    // Throws ELinkError when the port is not open or refuses the bytes.
    void Write(const QByteArray& bytes);
    QByteArray ReadAll();

    // How long the line still needs for what was written, in ms: the larger
    // of the wire time still to run and the wire time of the bytes still
    // queued in the port and the driver. 0 once everything has left.
    qint64 LineTimeLeftMs() const;

signals:
    void OnActivate();
    void OnDeactivate();
    void OnReceive(int count);
    void OnTxEmpty();
    void OnError(int errors);   // LineError bits

    // Status lamps, off while the port is closed.
    void rtsLamp(bool on);
    void rxLamp();              // a pulse per receive event
    void txLamp(bool on);       // on from a write until its line has drained

private:
    struct Private;
    enum class Event { Receive, TxEmpty, Error };

    void applyModemLines();
    void closeLostPort();
    void portReadyRead();
    void portBytesWritten(qint64 count);
    void startDrains();
    void drained(std::uint64_t session);
    void releaseDrained();
    void deliver(Event event, int errors = 0);

    QString m_portName = DefaultPortName();
    int m_baudrate = 9600;
    bool m_rts = true;
    std::unique_ptr<Private> d;
};
