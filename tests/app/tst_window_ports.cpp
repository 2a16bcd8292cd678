// The port box of the real window, with the machine's port list given by the
// test: which port is chosen at the first start, and what happens to a stored
// port that is not there.

#include "WindowFixture.h"
#include "ui_TFrmMek.h"

#include <QtTest>

using namespace WindowFixture;

namespace {

const QString ByIdFtdi = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9X1-if00-port0");

TFrmMek::PortListFn ports(const QStringList& names)
{
    return [names] { return names; };
}

} // namespace

class TestWindowPorts : public QObject {
    Q_OBJECT

private slots:
    void init() { removeIni(); }
    void cleanupTestCase() { removeIni(); }

    void portAtStart_data()
    {
        QTest::addColumn<QByteArray>("ini");          // "none": no settings file at all
        QTest::addColumn<QStringList>("machine");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("portName");

        const QStringList two = {"ttyS0", "ttyUSB0", ByIdFtdi};
        // First start on this machine: the first port present, not a name no port has.
        QTest::newRow("no file: first port") << QByteArray("none") << two << 0 << "ttyS0";
        QTest::newRow("no file, no ports: the default name") << QByteArray("none") << QStringList() << -1 << "COM1";
        // A file without the key is a machine that has been set up: no guessing.
        QTest::newRow("file without the port") << QByteArray("[Comunicacao]\r\nBaudRate=9600\r\n") << two << -1 << "COM1";
        QTest::newRow("stored port present") << QByteArray("[Comunicacao]\r\nPortaSerial=ttyUSB0\r\n") << two << 1 << "ttyUSB0";
        QTest::newRow("stored stable name present")
            << ("[Comunicacao]\r\nPortaSerial=" + ByIdFtdi.toLatin1() + "\r\n") << two << 2 << ByIdFtdi;
        // A stored port that is absent stays unselected, its name kept: another
        // port chosen silently could update the devices on the wrong bus.
        QTest::newRow("stored port absent") << QByteArray("[Comunicacao]\r\nPortaSerial=ttyUSB3\r\n") << two << -1 << "ttyUSB3";
    }

    void portAtStart()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QStringList, machine);
        QFETCH(int, selected);
        QFETCH(QString, portName);

        if (ini != "none")
            writeIni(ini);
        {
            TFrmMek w(nullptr, ports(machine));
            QCOMPARE(w.form()->cmbPorta->count(), machine.size());
            QCOMPARE(w.form()->cmbPorta->currentIndex(), selected);
            QCOMPARE(w.comPort().PortName(), portName);
            w.close();
        }
        QCOMPARE(savedValue("Comunicacao", "PortaSerial"), portName);
    }

    // The port chosen at the first start is the one the next start finds.
    void firstPortIsKeptAcrossStarts()
    {
        {
            TFrmMek w(nullptr, ports({"ttyACM0", "ttyUSB0"}));
            w.close();
        }
        TFrmMek w(nullptr, ports({"ttyUSB0", "ttyACM0"}));
        QCOMPARE(w.form()->cmbPorta->currentText(), QStringLiteral("ttyACM0"));
        QCOMPARE(w.comPort().PortName(), QStringLiteral("ttyACM0"));
    }
};

QTEST_MAIN(TestWindowPorts)
#include "tst_window_ports.moc"
