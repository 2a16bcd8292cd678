// Start-up of the real window on settings files that no one should write but
// someone will: binary junk, 10 MB files, lines without "=", duplicated keys,
// values of 5000 characters, a folder in the file's place. Start-up never
// fails and shows no box; each value either applies as written or falls back
// to its default, as the settings rules say.

#include "FaultWindow.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace WindowFixture;

namespace {

QByteArray junk(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

// Lines of a section nobody reads, with and without "=", about `size` bytes.
QByteArray filler(qsizetype size)
{
    QByteArray out("[Lixo]\r\n");
    out.reserve(size + 64);
    for (int i = 0; out.size() < size; ++i)
        out += (i % 2 ? QByteArray("chave") + QByteArray::number(i) + "=valor qualquer\r\n"
                      : QByteArray("linha sem sinal de igual ") + QByteArray::number(i) + "\r\n");
    return out;
}

// What start-up made of the file.
struct Loaded {
    int rts = 50;
    int timeout = 1000;
    int netPort = 2101;
    QString portName = QStringLiteral("COM1");
    QString host = QStringLiteral("127.0.0.1");
    bool serial = true;
    int idOrig = 1;
    QString hexDir;   // empty: the user's documents
};

} // namespace

Q_DECLARE_METATYPE(Loaded)

class TestFaultsSettings : public QObject {
    Q_OBJECT

private slots:
    void init() { removeIni(); }
    void cleanupTestCase() { removeIni(); }

    void junkSettingsFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<Loaded>("expected");
        const Loaded defaults;

        QTest::newRow("empty") << QByteArray() << false << defaults;
        QTest::newRow("a folder in its place") << QByteArray() << true << defaults;
        QTest::newRow("binary junk") << junk(64 * 1024, 1) << false << defaults;
        {
            Loaded l;
            l.rts = 77;
            l.timeout = 250;
            QTest::newRow("binary junk around real keys")
                << junk(4096, 2) + "\r\n[Comunicacao]\r\nRTS=77\r\nTimeout=250\r\n\r\n" + junk(4096, 3) << false << l;
        }
        {
            Loaded l;
            l.timeout = 4321;
            l.netPort = 2222;
            QTest::newRow("10 MB")
                << filler(10 * 1024 * 1024) + "[Comunicacao]\r\nTimeout=4321\r\nPortaRede=2222\r\n" << false << l;
        }
        QTest::newRow("lines without =")
            << QByteArray("[Comunicacao]\r\nRTS 77\r\nTimeout\r\nBaudRate: 9600\r\nTipoCom TCP\r\n"
                          "PortaRede\t2222\r\n[CRC]\r\nIdOrig\r\n")
            << false << defaults;
        {
            // The first of a key's lines counts, whatever the letter case.
            Loaded l;
            l.rts = 77;
            l.timeout = 250;
            l.idOrig = 5;
            QTest::newRow("duplicated keys")
                << QByteArray("[Comunicacao]\r\nRTS=77\r\nRTS=88\r\nTimeout=250\r\ntimeout=999\r\n"
                              "[CRC]\r\nIdOrig=5\r\nIDORIG=6\r\n")
                << false << l;
        }
        {
            // Texts are cut to 2047 characters; a number that long is no number.
            Loaded l;
            l.portName = QString(2047, u'P');
            l.host = QString(2047, u'h');
            l.serial = false;
            l.hexDir = QString(2047, u'D');
            QTest::newRow("values of 5000 characters")
                << "[Comunicacao]\r\nPortaSerial=" + QByteArray(5000, 'P') + "\r\nIP=" + QByteArray(5000, 'h')
                       + "\r\nTimeout=" + QByteArray(5000, '9') + "\r\nRTS=" + QByteArray(5000, '7')
                       + "\r\nTipoCom=" + QByteArray(5000, 'S') + "\r\n[Diretorio]\r\nDirIni="
                       + QByteArray(5000, 'D') + "\r\n"
                << false << l;
        }
    }
    void junkSettingsFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, folder);
        QFETCH(Loaded, expected);
        if (folder)
            QVERIFY(QDir().mkpath(iniPath()));
        else
            writeIni(content);

        ErrorBoxes boxes;
        {
            TFrmMek w;
            QCOMPARE(boxes.texts, QStringList());
            auto* f = w.form();
            QCOMPARE(f->seRTS->value(), expected.rts);
            QCOMPARE(f->seTimeout->value(), expected.timeout);
            QCOMPARE(f->seDelay->value(), 1000);
            QCOMPARE(w.clientSocket().Port(), expected.netPort);
            QCOMPARE(w.comPort().PortName(), expected.portName);
            QCOMPARE(w.comPort().Baudrate(), 19200);
            QCOMPARE(w.clientSocket().Host(), expected.host);
            QCOMPARE(f->rdoSerial->isChecked(), expected.serial);
            QCOMPARE(f->seIdOrig->value(), expected.idOrig);
            QCOMPARE(w.HexDir, expected.hexDir.isEmpty() ? documentsDir() : expected.hexDir);
            QCOMPARE(w.BlockSize, 512);
            QCOMPARE(f->cmbProtocolo->currentIndex(), 0);
            QCOMPARE(f->cmbClasse->currentIndex(), 0);
            QVERIFY(!f->chkWaitReturn->isChecked());
            QVERIFY(!w.engine().busy());

            // Closing writes the settings back over whatever was there.
            w.close();
        }
        if (folder) {
            // The settings go to the user's own file, and the box says where.
            QCOMPARE(boxes.texts, QStringList{QStringLiteral("Não foi possível gravar as configurações em %1; elas "
                                                             "foram gravadas em %2.")
                                                  .arg(QDir::toNativeSeparators(iniPath()),
                                                       QDir::toNativeSeparators(userIniPath()))});
            return;
        }
        QCOMPARE(boxes.texts, QStringList());
        QCOMPARE(savedValue(QStringLiteral("Comunicacao"), QStringLiteral("Timeout")), QString::number(expected.timeout));
        QCOMPARE(savedValue(QStringLiteral("Comunicacao"), QStringLiteral("RTS")), QString::number(expected.rts));
    }
};

QTEST_MAIN(TestFaultsSettings)
#include "tst_faults_settings.moc"
