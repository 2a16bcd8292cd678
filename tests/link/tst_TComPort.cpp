// The serial port and its RTS envelope over a real pseudo-terminal pair.

#include "../support/SocatPair.h"
#include "link/RtsEnvelope.h"
#include "link/SerialPorts.h"
#include "link/TComPort.h"
#include "protocol/Errors.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {

QByteArray sampleFrame()
{
    QByteArray frame("\x01\x00\xAA\x00\x00\x02\x55", 7);
    for (int b = 0; b < 256; ++b)
        frame.append(char(b));
    frame.append('\0');
    return frame;
}

// Collects what a port receives, reading on every receive event.
class Receiver {
public:
    explicit Receiver(TComPort& port)
    {
        QObject::connect(&port, &TComPort::OnReceive, &port, [this, &port](int count) {
            const QByteArray got = port.ReadAll();
            m_countsMatched = m_countsMatched && count == got.size();
            m_bytes += got;
        });
    }
    const QByteArray& bytes() const { return m_bytes; }
    bool countsMatched() const { return m_countsMatched; }   // OnReceive's count was what ReadAll gave

private:
    QByteArray m_bytes;
    bool m_countsMatched = true;
};

// The port's signals in the order they came, and when.
class Trace {
public:
    explicit Trace(TComPort& port)
    {
        m_clock.start();
        QObject::connect(&port, &TComPort::rtsLamp, &port, [this](bool on) { add(on ? "rts on" : "rts off"); });
        QObject::connect(&port, &TComPort::txLamp, &port, [this](bool on) { add(on ? "tx on" : "tx off"); });
        QObject::connect(&port, &TComPort::OnTxEmpty, &port, [this] { add("tx empty"); });
        QObject::connect(&port, &TComPort::OnActivate, &port, [this] { add("activate"); });
        QObject::connect(&port, &TComPort::OnDeactivate, &port, [this] { add("deactivate"); });
    }
    QStringList& events() { return m_events; }
    // Milliseconds from the event at `from` to the one at `to`.
    qint64 msBetween(int from, int to) const { return m_times.at(to) - m_times.at(from); }
    void clear()
    {
        m_events.clear();
        m_times.clear();
    }

private:
    void add(const char* event)
    {
        m_events << QString::fromLatin1(event);
        m_times << m_clock.elapsed();
    }
    QElapsedTimer m_clock;
    QStringList m_events;
    QList<qint64> m_times;
};

bool throwsLinkError(const std::function<void()>& action)
{
    try {
        action();
    } catch (const ELinkError& e) {
        return !e.text().isEmpty();
    }
    return false;
}

} // namespace

class TestComPort : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
            QSKIP("socat is not installed");
    }

    void framesArriveByteExactBothWays_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("frame with zeros") << sampleFrame();
        QTest::newRow("one zero byte") << QByteArray(1, '\0');
        QTest::newRow("many blocks") << sampleFrame().repeated(40);
    }
    void framesArriveByteExactBothWays()
    {
        QFETCH(QByteArray, frame);
        SocatPair pair;
        QVERIFY(pair.ok());
        TComPort program, device;
        program.setPortName(pair.programEnd());
        program.setBaudrate(115200);
        device.setPortName(pair.deviceEnd());
        QSignalSpy activated(&program, &TComPort::OnActivate);
        program.Open();
        QCOMPARE(activated.count(), 1);   // before Open() returned
        QVERIFY(program.Active());
        device.Open();
        Receiver atDevice(device), atProgram(program);
        QSignalSpy rx(&device, &TComPort::rxLamp);

        program.Write(frame);
        QTRY_VERIFY_WITH_TIMEOUT(atDevice.bytes().size() >= frame.size(), 20000);
        QCOMPARE(atDevice.bytes(), frame);
        QVERIFY(atDevice.countsMatched());
        QVERIFY(!rx.isEmpty());

        device.Write(frame);
        QTRY_VERIFY_WITH_TIMEOUT(atProgram.bytes().size() >= frame.size(), 20000);
        QCOMPARE(atProgram.bytes(), frame);
    }

    // RTS on, lead time, bytes, line drained, hold time, RTS off: seen from
    // the port's own signals. The times are waited with timers, so the
    // thread goes on handling events meanwhile; a frame written while another
    // one's envelope runs (its lead or its hold) waits its turn, in order.
    void envelopeOrdersRtsAroundTheDrainedFrame()
    {
        SocatPair pair;
        QVERIFY(pair.ok());
        TComPort program, device;
        program.setPortName(pair.programEnd());
        program.setBaudrate(115200);
        device.setPortName(pair.deviceEnd());
        constexpr int RtsMs = 40;
        int rtsReads = 0;
        Trace trace(program);   // sees OnTxEmpty before the envelope acts on it
        RtsEnvelope envelope(program, [&] { ++rtsReads; return RtsMs; });
        connect(&program, &TComPort::OnTxEmpty, &envelope, &RtsEnvelope::txEmpty);

        program.Open();
        device.Open();
        Receiver atDevice(device);
        // The port opens with RTS on and keeps it until the first envelope ends.
        QVERIFY(program.RTS());
        QCOMPARE(trace.events(), QStringList({"rts on", "activate"}));
        trace.clear();

        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(5);
        const QByteArray a = sampleFrame(), b = sampleFrame().left(40), c = sampleFrame().mid(7, 9);
        int empties = 0;
        connect(&program, &TComPort::OnTxEmpty, this, [&] {
            if (++empties == 2)
                envelope.write(c);   // during b's hold time
        });
        envelope.write(a);
        envelope.write(b);   // during a's lead time
        QCOMPARE(trace.events(), QStringList({"rts on"}));   // nothing written before the lead time
        QVERIFY(!envelope.idle());
        QTRY_VERIFY_WITH_TIMEOUT(trace.events().count("rts off") == 3, 20000);

        const QStringList one{"rts on", "tx on", "tx off", "tx empty", "rts off"};
        QCOMPARE(trace.events(), one + one + one);
        for (int frame = 0; frame < 3; ++frame) {
            const int at = frame * one.size();
            QVERIFY2(trace.msBetween(at, at + 1) >= RtsMs, "lead time");
            QVERIFY2(trace.msBetween(at + 3, at + 4) >= RtsMs, "hold time");
        }
        QCOMPARE(rtsReads, 6);   // lead and hold, each read when used
        QVERIFY(!program.RTS());
        QVERIFY(envelope.idle());
        QTRY_COMPARE_WITH_TIMEOUT(atDevice.bytes(), a + b + c, 20000);
        // Six waits of 40 ms: a thread asleep for them would have missed these.
        QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));
    }

    // A pseudo-terminal takes bytes at once, and its driver says it has sent
    // them; the line could not have carried them before their wire time.
    // OnTxEmpty waits for that, and LineTimeLeftMs() counts it down.
    void txEmptyNotBeforeTheWireTime()
    {
        SocatPair pair;
        QVERIFY(pair.ok());
        TComPort program, device;
        program.setPortName(pair.programEnd());
        program.setBaudrate(2400);   // 240 characters a second
        device.setPortName(pair.deviceEnd());
        program.Open();
        device.Open();
        Receiver atDevice(device);
        QSignalSpy txEmpty(&program, &TComPort::OnTxEmpty);
        QCOMPARE(program.LineTimeLeftMs(), 0);

        QElapsedTimer clock;
        clock.start();
        program.Write(QByteArray(120, 'x'));   // 500 ms on the line
        program.Write(QByteArray(120, 'y'));   // then 500 ms more
        QVERIFY(program.LineTimeLeftMs() > 900);
        QTRY_COMPARE_WITH_TIMEOUT(txEmpty.count(), 1, 20000);
        QVERIFY2(clock.elapsed() >= 500, qPrintable(QString::number(clock.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(txEmpty.count(), 2, 20000);
        QVERIFY2(clock.elapsed() >= 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(program.LineTimeLeftMs(), 0);
        QCOMPARE(atDevice.bytes(), QByteArray(120, 'x') + QByteArray(120, 'y'));
    }

    // One OnTxEmpty per write, and none while bytes of it still wait to go
    // out: here the far side reads nothing until the writes are done.
    void txEmptyOncePerWriteAndOnlyWhenSent()
    {
        SocatPair pair;
        QVERIFY(pair.ok());
        TComPort program, device;
        program.setPortName(pair.programEnd());
        program.setBaudrate(4000000);   // the megabyte's wire time is 2.6 s
        device.setPortName(pair.deviceEnd());
        program.Open();
        QSignalSpy txEmpty(&program, &TComPort::OnTxEmpty);
        Trace trace(program);

        const QByteArray big = sampleFrame().repeated(4000);   // more than the line's buffers hold
        const QByteArray small = sampleFrame();
        program.Write(big);
        program.Write(small);
        program.Write(QByteArray());
        QTest::qWait(500);   // time enough for a wrong early event
        QCOMPARE(txEmpty.count(), 0);
        QCOMPARE(trace.events(), QStringList({"tx on", "tx on", "tx on"}));

        device.Open();
        Receiver atDevice(device);
        QTRY_VERIFY_WITH_TIMEOUT(atDevice.bytes().size() >= big.size() + small.size(), 60000);
        QCOMPARE(atDevice.bytes(), big + small);
        QTRY_COMPARE_WITH_TIMEOUT(txEmpty.count(), 3, 20000);
        QTest::qWait(200);
        QCOMPARE(txEmpty.count(), 3);
        QCOMPARE(trace.events().count("tx off"), 1);
        QCOMPARE(trace.events().last(), QStringLiteral("tx empty"));
    }

    // A handler that lets the event loop turn (as a modal box does) gets the
    // port's next events only after it has returned, and loses none.
    void eventsWaitForTheRunningHandler()
    {
        SocatPair pair;
        QVERIFY(pair.ok());
        TComPort program, device;
        program.setPortName(pair.programEnd());
        device.setPortName(pair.deviceEnd());
        program.Open();
        device.Open();
        Receiver atDevice(device);

        QStringList seen;
        QByteArray atProgram;
        bool inHandler = false;
        bool nestedEvent = false;
        connect(&program, &TComPort::OnTxEmpty, this, [&] {
            nestedEvent = nestedEvent || inHandler;
            seen << "tx empty";
        });
        connect(&program, &TComPort::OnReceive, this, [&](int) {
            nestedEvent = nestedEvent || inHandler;
            atProgram += program.ReadAll();
            seen << "receive";
            if (seen.count() > 1)
                return;
            inHandler = true;
            program.Write("ab");   // its transmit-empty falls into the handler's time
            (void)QTest::qWaitFor([&] { return atDevice.bytes().size() >= 2; }, 20000);
            device.Write(QByteArray("\x06\x00", 2));   // and so do these bytes
            QTest::qWait(300);
            inHandler = false;
        });

        device.Write(QByteArray(1, '\x15'));
        QTRY_VERIFY_WITH_TIMEOUT(seen.contains("tx empty") && atProgram.size() >= 3, 20000);
        QVERIFY(!nestedEvent);
        QCOMPARE(atProgram, QByteArray("\x15\x06\x00", 3));
        QCOMPARE(seen.count("tx empty"), 1);
        QCOMPARE(atDevice.bytes(), QByteArray("ab"));
    }

    void openRefusesMissingBusyAndOpenPorts_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("name that does not exist") << "missing name";
        QTest::newRow("path that does not exist") << "missing path";
        QTest::newRow("already open") << "same object";
        QTest::newRow("in use through the same name") << "same name";
        QTest::newRow("in use through the device path") << "device path";
    }
    void openRefusesMissingBusyAndOpenPorts()
    {
        QFETCH(QString, how);
        SocatPair pair;
        QVERIFY(pair.ok());
        TComPort first, second;
        first.setPortName(pair.programEnd());
        first.Open();
        TComPort* tried = &second;
        if (how == "missing name")
            second.setPortName(QStringLiteral("ttyVelumetMissing9"));
        else if (how == "missing path")
            second.setPortName(QDir::tempPath() + QStringLiteral("/velumet-missing-tty"));
        else if (how == "same object")
            tried = &first;
        else if (how == "same name")
            second.setPortName(pair.programEnd());
        else
            second.setPortName(QFileInfo(pair.programEnd()).symLinkTarget());

        QSignalSpy activated(tried, &TComPort::OnActivate);
        QSignalSpy deactivated(tried, &TComPort::OnDeactivate);
        QVERIFY(throwsLinkError([&] { tried->Open(); }));
        QCOMPARE(activated.count(), 0);
        QCOMPARE(deactivated.count(), 0);
        QCOMPARE(tried->Active(), tried == &first);
        QVERIFY(first.Active());

        // The port that is open still works.
        TComPort device;
        device.setPortName(pair.deviceEnd());
        device.Open();
        Receiver atDevice(device);
        first.Write("ok");
        QTRY_COMPARE_WITH_TIMEOUT(atDevice.bytes(), QByteArray("ok"), 20000);
    }

    void closedPortStoresRtsRefusesWritesAndClosesOnce()
    {
        SocatPair pair;
        QVERIFY(pair.ok());
        TComPort port;
        port.setPortName(pair.programEnd());
        Trace trace(port);
        QVERIFY(throwsLinkError([&] { port.Write("x"); }));
        QVERIFY(port.ReadAll().isEmpty());
        port.Close();   // nothing to close
        port.setRTS(false);
        QVERIFY(!port.RTS());
        QVERIFY(trace.events().isEmpty());   // no lamp while closed

        port.Open();
        QCOMPARE(trace.events(), QStringList({"rts off", "activate"}));
        QVERIFY(throwsLinkError([&] { port.setPortName(pair.deviceEnd()); }));
        QCOMPARE(port.PortName(), pair.programEnd());
        port.Write("x");
        port.Close();
        QVERIFY(!port.Active());
        QCOMPARE(trace.events().mid(2, 1), QStringList({"tx on"}));
        QCOMPARE(trace.events().count("deactivate"), 1);
        QVERIFY(trace.events().endsWith("deactivate"));
        QVERIFY(trace.events().contains("rts off"));
        port.Close();
        QTest::qWait(200);   // a drain of the closed session must not surface
        QCOMPARE(trace.events().count("deactivate"), 1);
        QCOMPARE(trace.events().count("tx empty"), 0);
        QVERIFY(throwsLinkError([&] { port.Write("x"); }));

        // It opens again, and with it the device answers.
        port.Open();
        QVERIFY(port.Active());
        QVERIFY(!port.RTS());
    }

    // The far side of the line disappears while the port is open, as when a
    // USB adapter is pulled out: the port closes itself.
    void portClosesItselfWhenTheLineGoes()
    {
        SocatPair pair;
        QVERIFY(pair.ok());
        TComPort port;
        port.setPortName(pair.programEnd());
        port.Open();
        QSignalSpy deactivated(&port, &TComPort::OnDeactivate);
        QSignalSpy errors(&port, &TComPort::OnError);
        port.Write(sampleFrame());

        pair.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!deactivated.isEmpty(), 20000);
        QTest::qWait(200);
        QCOMPARE(deactivated.count(), 1);
        QVERIFY(!port.Active());
        QVERIFY(throwsLinkError([&] { port.Write("x"); }));
        port.Close();
        QCOMPARE(deactivated.count(), 1);
        QCOMPARE(errors.count(), 0);   // a vanished line is a closing, not a line error
    }

    // The port box lists the devices by their /dev names in text order, then
    // the stable names, which are paths.
    void portListNamesDevicesInTextOrder()
    {
        const QStringList names = TComPort::PortList();
        const QStringList stable = TComPort::StableNames();
        QVERIFY(names.size() >= stable.size());
        QCOMPARE(names.mid(names.size() - stable.size()), stable);
        QStringList devices = names.mid(0, names.size() - stable.size());
        QStringList sorted = devices;
        sorted.sort();
        QCOMPARE(devices, sorted);
        for (const QString& name : devices) {
            QVERIFY2(!name.contains(QLatin1Char('/')), qPrintable(name));
            QVERIFY2(QFileInfo::exists(QStringLiteral("/dev/") + name), qPrintable(name));
        }
    }

    // A stable name is listed while its device is there: a link left behind
    // by an adapter pulled out is not a port.
    void stableNamesAreLinksToPresentDevices()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        SocatPair pair;
        QVERIFY(pair.ok());
        const QString byId = dir.filePath(QStringLiteral("by-id"));
        QVERIFY(QDir().mkpath(byId));
        QVERIFY(QFile::link(pair.programEnd(), byId + "/usb-FTDI_FT232R_A9X1-if00-port0"));
        QVERIFY(QFile::link(pair.programEnd(), byId + "/usb-Prolific_PL2303-if00-port0"));
        QVERIFY(QFile::link(dir.filePath("gone"), byId + "/usb-CH340_pulled-if00-port0"));

        QCOMPARE(TComPort::StableNames(byId),
                 QStringList({byId + "/usb-FTDI_FT232R_A9X1-if00-port0",
                              byId + "/usb-Prolific_PL2303-if00-port0"}));
        QCOMPARE(TComPort::StableNames(dir.filePath("absent")), QStringList());
        // A port described by any of its names shows the same stable names.
        for (const QString& name : {pair.programEnd(), byId + "/usb-FTDI_FT232R_A9X1-if00-port0"}) {
            const SerialPortEntry e = SerialPorts::describe(name, byId);
            QVERIFY(e.present);
            QCOMPARE(e.name, name);
            QCOMPARE(e.device, QFileInfo(pair.programEnd()).canonicalFilePath());
            QCOMPARE(e.stableNames, TComPort::StableNames(byId));
        }
        QVERIFY(!SerialPorts::describe(byId + "/usb-CH340_pulled-if00-port0", byId).present);

        // A stable name opens the device it leads to.
        TComPort port;
        port.setPortName(byId + "/usb-Prolific_PL2303-if00-port0");
        port.Open();
        QVERIFY(port.Active());
        port.Close();
    }
};

QTEST_GUILESS_MAIN(TestComPort)
#include "tst_TComPort.moc"
