// Start-up, the settings file and the enabling rules, on the real window.

#include "WindowFixture.h"
#include "ui_TFrmMek.h"

#include <QDialog>
#include <QLabel>
#include <QtTest>

using namespace WindowFixture;

// Drives a real TFrmMek against settings files written by the test and compares three things: what
// the window shows after construction, which controls it enables, and what the file holds after
// closing. The usual path is writeIni, construct, probe, close, then savedValue or iniLines once
// the window's scope has ended. stateOf turns one control or member into text, so that a single
// table can cover different kinds of setting. checkLinkFields and checkProtocolFields hold the
// enabling rules and run both before and after a switch. All tests share the same settings paths
// on disk, so each one has to start from a removed file.
class TestWindowSettings : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before every data row, not just once per function, so a file saved by one
    // row cannot become the input of the next.
    void init() { removeIni(); }
    // init only cleans up before a test; the file left by the last one is removed here.
    void cleanupTestCase() { removeIni(); }

    // Starts with no file and no ports, so everything shown and saved is a built-in default.
    void defaultsWrittenAtClose()
    {
        {
            // On a machine without serial ports: the first start then keeps the default name.
            TFrmMek w(nullptr, [] { return QStringList(); });
            // The same version number is expected in aboutBoxIsModal; a new version has to be
            // entered in both places.
            QCOMPARE(w.windowTitle(), QStringLiteral("Orvane - Velumet v1.32"));
            // Must be checked before close(), which is the step that writes the file.
            QVERIFY2(!QFile::exists(iniPath()), "starting must not create the settings file");
            QVERIFY(w.form()->rdoSerial->isChecked());
            QCOMPARE(w.comPort().PortName(), QStringLiteral("COM1"));
            QCOMPARE(w.form()->edtRemoteHost->text(), QStringLiteral("127.0.0.1"));
            QCOMPARE(w.form()->edtRemotePort->text(), QStringLiteral("2101"));
            QVERIFY(!w.form()->BtnEnviar->isEnabled());
            // close() delivers a close event even to a window that was never shown, so the saving
            // can be tested without show().
            w.close();
        }
        // The whole list is compared, order included: a key that is added, dropped or moved fails
        // here even if its value is right. DirIni is the one value computed at run time, because
        // the documents folder differs between machines.
        const QStringList expected = {
            "[Comunicacao]", "PortaSerial=COM1", "BaudRate=19200", "IP=127.0.0.1", "PortaRede=2101",
            "TipoCom=Serial", "RTS=50", "Timeout=1000", "Protocolo=0", "AguardaResp=0", "Delay=1000",
            "[Sistema]", "TamBloco=512",
            "[Diretorio]", "DirIni=" + documentsDir(),
            "[CRC]", "GrupoOrig=0", "IdOrig=1", "GrupoDest=0", "IdDest=1", "Classe=0",
        };
        QCOMPARE(iniLines(), expected);
    }

    // One settings file per row: what the window shows after start-up, and
    // what the next save writes back.
    void loadAndSave_data()
    {
        // probe is a name known to stateOf and shown is the text it must return; section and key
        // say where saved is looked up after closing. Shown and saved differ where the control
        // cannot express the stored value or adds a description to it.
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("probe");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("saved");

        const QByteArray com = "[Comunicacao]\r\n";
        // Only the exact text "Serial" selects the serial link. "TCP/IP", "serial" and an empty
        // value all give TCP and are saved back as "TCP", while a missing key gives the default,
        // Serial.
        QTest::newRow("TipoCom TCP/IP") << com + "TipoCom=TCP/IP\r\n" << "link" << "TCP" << "Comunicacao" << "TipoCom" << "TCP";
        QTest::newRow("TipoCom serial") << com + "TipoCom=serial\r\n" << "link" << "TCP" << "Comunicacao" << "TipoCom" << "TCP";
        QTest::newRow("TipoCom empty") << com + "TipoCom=\r\n" << "link" << "TCP" << "Comunicacao" << "TipoCom" << "TCP";
        QTest::newRow("TipoCom missing") << com << "link" << "Serial" << "Comunicacao" << "TipoCom" << "Serial";
        QTest::newRow("TipoCom Serial") << com + "TipoCom=Serial\r\n" << "link" << "Serial" << "Comunicacao" << "TipoCom" << "Serial";
        // Out-of-range numbers are pulled to the nearest limit and saved that way: RTS 0 becomes 1
        // and 20000 becomes 10000, and GrupoDest 40 becomes 31. Timeout 0 and Delay -5 come
        // through unchanged.
        QTest::newRow("RTS 0") << com + "RTS=0\r\n" << "seRTS" << "1" << "Comunicacao" << "RTS" << "1";
        QTest::newRow("RTS 20000") << com + "RTS=20000\r\n" << "seRTS" << "10000" << "Comunicacao" << "RTS" << "10000";
        QTest::newRow("GrupoDest 40") << QByteArray("[CRC]\r\nGrupoDest=40\r\n") << "seGrupoDest" << "31" << "CRC" << "GrupoDest" << "31";
        QTest::newRow("Timeout 0") << com + "Timeout=0\r\n" << "seTimeout" << "0" << "Comunicacao" << "Timeout" << "0";
        QTest::newRow("Delay -5") << com + "Delay=-5\r\n" << "seDelay" << "-5" << "Comunicacao" << "Delay" << "-5";
        // A Classe or Protocolo beyond the list leaves nothing selected, and that index, -1, is
        // what gets saved.
        QTest::newRow("Classe 11") << QByteArray("[CRC]\r\nClasse=11\r\n") << "cmbClasse" << "-1" << "CRC" << "Classe" << "-1";
        QTest::newRow("Protocolo 5") << com + "Protocolo=5\r\n" << "cmbProtocolo" << "-1" << "Comunicacao" << "Protocolo" << "-1";
        // Unlike Classe and Protocolo, the rate is stored as a number, not as an index: 57600 is
        // not in the list, so the box shows no selection (-1), yet the file keeps 57600. 115200 is
        // in the list, at index 3.
        QTest::newRow("BaudRate 57600") << com + "BaudRate=57600\r\n" << "cmbTaxa" << "-1" << "Comunicacao" << "BaudRate" << "57600";
        QTest::newRow("BaudRate 115200") << com + "BaudRate=115200\r\n" << "cmbTaxa" << "3" << "Comunicacao" << "BaudRate" << "115200";
        // The check box reduces the value to 0 or 1: 2 counts as checked and is saved as 1, while
        // the non-numeric "yes" counts as 0.
        QTest::newRow("AguardaResp 2") << com + "AguardaResp=2\r\n" << "chkWaitReturn" << "1" << "Comunicacao" << "AguardaResp" << "1";
        QTest::newRow("AguardaResp yes") << com + "AguardaResp=yes\r\n" << "chkWaitReturn" << "0" << "Comunicacao" << "AguardaResp" << "0";
        // Hexadecimal input is accepted but written back in decimal: 0x400 is 4 * 256 = 1024.
        QTest::newRow("TamBloco 0x400") << QByteArray("[Sistema]\r\nTamBloco=0x400\r\n") << "BlockSize" << "1024" << "Sistema" << "TamBloco" << "1024";
        // A key that is present but empty stays empty; the documents folder is the default only
        // when there is no key.
        QTest::newRow("DirIni empty") << QByteArray("[Diretorio]\r\nDirIni=\r\n") << "HexDir" << "" << "Diretorio" << "DirIni" << "";
        QTest::newRow("IP and port") << com + "IP=10.1.2.3\r\nPortaRede=4001\r\n" << "host" << "10.1.2.3:4001" << "Comunicacao" << "PortaRede" << "4001";
        // The box adds " — ausente" to a port the machine lacks, but the file must get the bare
        // name back, with its capitals.
        QTest::newRow("port name case") << com + "PortaSerial=/dev/NOSUCHPORT\r\n" << "cmbPorta" << "/dev/NOSUCHPORT — ausente" << "Comunicacao" << "PortaSerial" << "/dev/NOSUCHPORT";
    }

    void loadAndSave()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, probe);
        QFETCH(QString, shown);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, saved);

        writeIni(ini);
        {
            // Uses the machine's own port list, so rows must not depend on which ports exist; the
            // only port row names one that should exist nowhere.
            TFrmMek w;
            QCOMPARE(stateOf(w, probe), shown);
            w.close();
        }
        QCOMPARE(savedValue(section, key), saved);
    }

    // Saving must edit the existing file instead of writing a new one, or the comments and keys
    // the program does not know would be lost.
    void commentsAndForeignKeysSurvive()
    {
        writeIni("; written by the workshop\r\n[Comunicacao]\r\nPortaSerial=COM7\r\nOperador=Ana\r\n"
                 "; keep this\r\n[Outro]\r\nChave=1\r\n");
        {
            TFrmMek w;
            w.close();
        }
        const QStringList lines = iniLines();
        QCOMPARE(lines.first(), QStringLiteral("; written by the workshop"));
        QVERIFY(lines.contains("Operador=Ana"));
        QVERIFY(lines.contains("; keep this"));
        // An INI key belongs to the last header above it, so Chave=1 has to remain below [Outro].
        QVERIFY(lines.indexOf("[Outro]") < lines.indexOf("Chave=1"));
        QCOMPARE(savedValue("Comunicacao", "PortaSerial"), QStringLiteral("COM7"));
        QCOMPARE(savedValue("Outro", "Chave"), QStringLiteral("1"));
        // Keys missing from the input, such as BaudRate, must be added to the existing section,
        // not put under a second header of the same name.
        QCOMPARE(lines.count("[Comunicacao]"), 1);
    }

    void editedHostReachesFileOnlyThroughTransfer()
    {
        writeIni("[Comunicacao]\r\nIP=10.0.0.9\r\n");
        {
            TFrmMek w;
            w.form()->edtRemoteHost->setText("10.0.0.77");
            w.close();
        }
        QCOMPARE(savedValue("Comunicacao", "IP"), QStringLiteral("10.0.0.9"));
    }

    // The enabled state after start-up and after the operator switches.
    void enablingRules_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("serial");
        QTest::addColumn<bool>("bcc");
        QTest::newRow("Serial, BCC") << QByteArray("[Comunicacao]\r\nTipoCom=Serial\r\nProtocolo=0\r\n") << true << true;
        QTest::newRow("TCP, BCC") << QByteArray("[Comunicacao]\r\nTipoCom=TCP\r\nProtocolo=0\r\n") << false << true;
        QTest::newRow("Serial, CRC16") << QByteArray("[Comunicacao]\r\nTipoCom=Serial\r\nProtocolo=1\r\n") << true << false;
        QTest::newRow("TCP, CRC16") << QByteArray("[Comunicacao]\r\nTipoCom=TCP\r\nProtocolo=1\r\n") << false << false;
        // Protocolo=7 selects no entry. The rules then treat it as "not BCC", so the addressing
        // fields are enabled just as with CRC16.
        QTest::newRow("TCP, no protocol") << QByteArray("[Comunicacao]\r\nTipoCom=TCP\r\nProtocolo=7\r\n") << false << false;
    }

    void enablingRules()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, serial);
        QFETCH(bool, bcc);
        writeIni(ini);
        TFrmMek w;
        auto* f = w.form();

        checkLinkFields(w, serial);
        checkProtocolFields(w, bcc);
        // Neither the disabled button nor the red panel depends on link or protocol: both are
        // expected in all five rows.
        QVERIFY(!f->BtnEnviar->isEnabled());
        QCOMPARE(f->pnlStatusSerial->palette().color(QPalette::Window), QColor(255, 0, 0));

        // The operator switches link kind and protocol.
        (serial ? f->rdoTCP : f->rdoSerial)->click();
        checkLinkFields(w, !serial);
        QCOMPARE(w.CommType, serial ? QStringLiteral("TCP") : QStringLiteral("Serial"));
        // Index 0 is BCC and index 1 is CRC16. The row without a protocol has bcc false, so it
        // switches from no selection to BCC.
        f->cmbProtocolo->setCurrentIndex(bcc ? 1 : 0);
        checkProtocolFields(w, !bcc);

        // Clicking the button already checked is no click.
        const QString before = w.CommType;
        // A Qt radio button emits clicked() even when it is already checked, so the marker text
        // shows whether such a click still assigns CommType.
        w.CommType = QStringLiteral("untouched");
        (serial ? f->rdoTCP : f->rdoSerial)->click();
        QCOMPARE(w.CommType, QStringLiteral("untouched"));
        w.CommType = before;
        removeIni();
    }

    // The window always closes. Settings its file refuses go to the user's
    // own file, and the box says where; settings that cannot be kept anywhere
    // are said too.
    void unwritableSettingsFileIsReportedAndWindowCloses_data()
    {
        QTest::addColumn<bool>("userFileWritable");
        QTest::addColumn<QString>("said");
        QTest::newRow("the user's file takes them")
            << true << QStringLiteral("Não foi possível gravar as configurações em %1; elas foram gravadas em %2.");
        QTest::newRow("nowhere to keep them")
            << false << QStringLiteral("Não foi possível gravar as configurações em %1 nem em %2: as alterações "
                                       "valem só até o programa ser fechado.");
    }

    void unwritableSettingsFileIsReportedAndWindowCloses()
    {
        QFETCH(bool, userFileWritable);
        QFETCH(QString, said);
        removeIni();
        QDir().mkpath(iniPath()); // a folder where the file should be: no write can succeed
        // Blocking the second path as well leaves no place to save, which selects the other
        // message.
        if (!userFileWritable)
            QDir().mkpath(userIniPath());
        // Has to exist before the window does, so that it can collect whatever is reported until
        // the window is gone.
        ErrorBoxes boxes;
        {
            TFrmMek w;
            w.show();
            QVERIFY(w.close());
            QVERIFY(!w.isVisible());
        }
        // Comparing the whole list also proves that exactly one box appeared. Both paths go into a
        // single arg() call, which does not search inserted text for placeholders, so a path
        // containing "%2" would do no harm.
        QCOMPARE(boxes.texts, QStringList{said.arg(QDir::toNativeSeparators(iniPath()),
                                                   QDir::toNativeSeparators(userIniPath()))});
        // isFile() instead of exists(): in the second row a folder has that name, so the path
        // exists although nothing was saved.
        QCOMPARE(QFileInfo(userIniPath()).isFile(), userFileWritable);
        removeIni();
    }

    // "Sobre" shows the About box modally, with the window's version and the
    // settings file; the main window takes no input until it is closed.
    void aboutBoxIsModal()
    {
        TFrmMek w;
        w.show();
        QString version, settingsFile, settingsName;
        bool modal = false;
        // Must be queued before trigger(), which does not return while the box is open; the timer
        // fires inside the box's own event loop. The texts are copied into locals, since the box
        // may be gone once trigger() returns.
        QTimer::singleShot(0, &w, [&] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!box)
                return;
            modal = box->isModal();
            if (auto* label = box->findChild<QLabel*>("Label3"))
                version = label->text();
            if (auto* label = box->findChild<QLabel*>("lblArqConfig")) {
                settingsFile = label->toolTip();
                settingsName = label->accessibleName();
            }
            box->accept();
        });
        w.form()->mnuSobre->trigger();
        QVERIFY(modal);
        QCOMPARE(version, QStringLiteral("1.32"));
        QVERIFY(w.windowTitle().endsWith(version));
        // The box names the settings file in use (here: beside the executable).
        QCOMPARE(settingsFile, QDir::toNativeSeparators(iniPath()));
        QVERIFY(!settingsName.isEmpty());
    }

private:
    // Combo boxes are read by index, except cmbPorta, whose text matters. A misspelt probe returns
    // a text that matches no row, so the failure message names it.
    static QString stateOf(TFrmMek& w, const QString& probe)
    {
        auto* f = w.form();
        if (probe == "link")
            return f->rdoSerial->isChecked() ? "Serial" : "TCP";
        if (probe == "seRTS")
            return QString::number(f->seRTS->readValue());
        if (probe == "seGrupoDest")
            return QString::number(f->seGrupoDest->readValue());
        if (probe == "seTimeout")
            return QString::number(f->seTimeout->readValue());
        if (probe == "seDelay")
            return QString::number(f->seDelay->readValue());
        if (probe == "cmbClasse")
            return QString::number(f->cmbClasse->currentIndex());
        if (probe == "cmbProtocolo")
            return QString::number(f->cmbProtocolo->currentIndex());
        if (probe == "cmbTaxa")
            return QString::number(f->cmbTaxa->currentIndex());
        if (probe == "cmbPorta")
            return f->cmbPorta->currentText();
        if (probe == "chkWaitReturn")
            return f->chkWaitReturn->isChecked() ? "1" : "0";
        if (probe == "BlockSize")
            return QString::number(w.BlockSize);
        if (probe == "HexDir")
            return w.HexDir;
        if (probe == "host")
            return f->edtRemoteHost->text() + ":" + f->edtRemotePort->text();
        return "unknown probe " + probe;
    }

    // The serial and the TCP controls must be in opposite states. The casts give the braced list
    // one element type, which C++ cannot deduce from different widget classes. A failed check
    // returns only from this helper: the test is recorded as failed, but its caller carries on.
    static void checkLinkFields(TFrmMek& w, bool serial)
    {
        auto* f = w.form();
        for (QWidget* s : {(QWidget*)f->lblPorta, (QWidget*)f->cmbPorta, (QWidget*)f->lblTaxa,
                           (QWidget*)f->cmbTaxa, (QWidget*)f->lblRTS, (QWidget*)f->seRTS})
            QVERIFY2(s->isEnabled() == serial, qPrintable(s->objectName()));
        for (QWidget* t : {(QWidget*)f->lblRemoteHost, (QWidget*)f->edtRemoteHost,
                           (QWidget*)f->lblRemotePort, (QWidget*)f->edtRemotePort})
            QVERIFY2(t->isEnabled() == !serial, qPrintable(t->objectName()));
        QCOMPARE(f->rdoSerial->isChecked(), serial);
        QCOMPARE(f->rdoTCP->isChecked(), !serial);
    }

    // The addressing controls follow "not BCC" and the panel number follows BCC, while
    // chkWaitReturn stays enabled in both cases.
    static void checkProtocolFields(TFrmMek& w, bool bcc)
    {
        auto* f = w.form();
        for (QWidget* c : {(QWidget*)f->lblGrupoOrig, (QWidget*)f->seGrupoOrig, (QWidget*)f->lblIdOrig,
                           (QWidget*)f->seIdOrig, (QWidget*)f->lblGrupoDest, (QWidget*)f->seGrupoDest,
                           (QWidget*)f->lblIdDest, (QWidget*)f->seIdDest, (QWidget*)f->lblClasseDest,
                           (QWidget*)f->cmbClasse})
            QVERIFY2(c->isEnabled() == !bcc, qPrintable(c->objectName()));
        QCOMPARE(f->lblId->isEnabled(), bcc);
        QCOMPARE(f->seNumPainel->isEnabled(), bcc);
        QVERIFY(f->chkWaitReturn->isEnabled());
    }
};

// Supplies main() with the application object that widgets need. The moc include has to come after
// the class, because a Q_OBJECT class defined in a source file gets its generated code that way.
QTEST_MAIN(TestWindowSettings)
#include "tst_window_settings.moc"
