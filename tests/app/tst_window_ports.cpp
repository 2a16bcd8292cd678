// The port box of the real window, with the machine's port list and the
// system's descriptions given by the test: what each item shows, which port is
// chosen at the first start, and what happens to a stored port that is not there.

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

// The system's descriptions: an FTDI adapter on ttyUSB0 (and its stable name),
// a built-in port that gives none.
QString described(const QString& name)
{
    return name == QStringLiteral("ttyUSB0") || name == ByIdFtdi ? QStringLiteral("FT232R USB UART") : QString();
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
        QTest::addColumn<QString>("shown");     // the box's text
        QTest::addColumn<QString>("portName");

        const QStringList two = {"ttyS0", "ttyUSB0", ByIdFtdi};
        // First start on this machine: the first port present, not a name no port has.
        QTest::newRow("no file: first port") << QByteArray("none") << two << "ttyS0" << "ttyS0";
        QTest::newRow("no file, no ports: the default name")
            << QByteArray("none") << QStringList() << "COM1 — ausente" << "COM1";
        // A file without the key is a machine that has been set up: no guessing.
        QTest::newRow("file without the port")
            << QByteArray("[Comunicacao]\r\nBaudRate=9600\r\n") << two << "COM1 — ausente" << "COM1";
        QTest::newRow("stored port present")
            << QByteArray("[Comunicacao]\r\nPortaSerial=ttyUSB0\r\n") << two << "ttyUSB0 — FT232R USB UART" << "ttyUSB0";
        QTest::newRow("stored port in other letter case")
            << QByteArray("[Comunicacao]\r\nPortaSerial=TTYUSB0\r\n") << two << "ttyUSB0 — FT232R USB UART" << "TTYUSB0";
        QTest::newRow("stored stable name present")
            << ("[Comunicacao]\r\nPortaSerial=" + ByIdFtdi.toLatin1() + "\r\n") << two
            << ByIdFtdi + " — FT232R USB UART" << ByIdFtdi;
        // A stored port that is absent is shown as absent, its name kept:
        // another port chosen silently could update the devices on the wrong bus.
        QTest::newRow("stored port absent")
            << QByteArray("[Comunicacao]\r\nPortaSerial=ttyUSB3\r\n") << two << "ttyUSB3 — ausente" << "ttyUSB3";
    }

    void portAtStart()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QStringList, machine);
        QFETCH(QString, shown);
        QFETCH(QString, portName);

        if (ini != "none")
            writeIni(ini);
        {
            TFrmMek w(nullptr, ports(machine), described);
            QCOMPARE(w.form()->cmbPorta->currentText(), shown);
            const bool absent = shown.endsWith(QStringLiteral(" — ausente"));
            QCOMPARE(w.form()->cmbPorta->count(), machine.size() + (absent ? 1 : 0));
            QCOMPARE(w.comPort().PortName(), portName);
            w.close();
        }
        QCOMPARE(savedValue("Comunicacao", "PortaSerial"), portName);
    }

    // The port chosen at the first start is the one the next start finds.
    void firstPortIsKeptAcrossStarts()
    {
        {
            TFrmMek w(nullptr, ports({"ttyACM0", "ttyUSB0"}), described);
            w.close();
        }
        TFrmMek w(nullptr, ports({"ttyUSB0", "ttyACM0"}), described);
        QCOMPARE(w.form()->cmbPorta->currentText(), QStringLiteral("ttyACM0"));
        QCOMPARE(w.comPort().PortName(), QStringLiteral("ttyACM0"));
    }

    // The operator's choice passes the plain name to the port and the file.
    void choiceStoresThePlainName()
    {
        {
            TFrmMek w(nullptr, ports({"ttyS0", "ttyUSB0"}), described);
            w.form()->cmbPorta->setCurrentIndex(1);
            QCOMPARE(w.form()->cmbPorta->currentText(), QStringLiteral("ttyUSB0 — FT232R USB UART"));
            QCOMPARE(w.comPort().PortName(), QStringLiteral("ttyUSB0"));
            w.close();
        }
        QCOMPARE(savedValue("Comunicacao", "PortaSerial"), QStringLiteral("ttyUSB0"));
    }

    // The machine's real list and descriptions: every item starts with the
    // plain name it stores.
    void realListAndDescriptions()
    {
        TFrmMek w;
        for (int i = 0; i < w.form()->cmbPorta->count(); ++i) {
            const QString name = w.form()->cmbPorta->itemData(i).toString();
            const QString text = w.form()->cmbPorta->itemText(i);
            QVERIFY2(text == name || text.startsWith(name + QStringLiteral(" — ")), qPrintable(text));
        }
    }
};

QTEST_MAIN(TestWindowPorts)
#include "tst_window_ports.moc"
