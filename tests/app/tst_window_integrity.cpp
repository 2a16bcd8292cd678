// HEX files a device may not start, loaded in the real window: the integrity
// findings, the log lines after the load's own, the one warning box, and
// "Enviar" still available. Sound files from the ARM toolchain load silently.

#include "image/HexImage.h"
#include "image/HexIntegrity.h"
#include "WindowFixture.h"
#include "ui_TFrmMek.h"

#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

using namespace WindowFixture;

namespace {

const QString HexData = QStringLiteral(VELUMET_TEST_DATA "/hex/");
const QString Examples = QStringLiteral(VELUMET_TEST_DATA "/../../examples/");
// This text is the anchor of each log comparison: the tail starts at this exact line, so a changed
// wording here fails every row of the table.
const QString Loaded = QStringLiteral("Arquivo carregado com sucesso");
const QString MayNotStart = QStringLiteral("O equipamento pode não iniciar este firmware.");

QByteArray contentOf(const QString& path)
{
    // An unopenable file gives the same empty array as an empty file, so filesFindingsAndLog
    // checks that the path exists first. The file closes when f goes out of scope.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The findings of a file, in our programs' English wording.
QStringList describedFindings(const QString& path)
{
    // The lines pass through the same steps, in the same order, as the window logs them: read,
    // checksum, conversion to binary. CalcChecksum works on the lines in place, so it must run
    // before Hex2BinFile takes them.
    HexImage::HexText lines;
    HexImage::ReadHexLines(path, lines);
    HexImage::CalcChecksum(lines);
    QStringList described;
    // Check gets two views of one file: its raw bytes, read afresh, and the image made from the
    // lines after CalcChecksum.
    for (const HexIntegrity::Finding& f : HexIntegrity::Check(contentOf(path), HexImage::Hex2BinFile(lines)))
        described << HexIntegrity::describe(f);
    return described;
}

} // namespace

class TestWindowIntegrity : public QObject {
    Q_OBJECT

private:
    static void open(TFrmMek& w, const QString& path)
    {
        // The path is captured by value because the window keeps the function and calls it at the
        // click. A second call to open on the same window replaces the choice, which
        // patchedFileGivesTheSameImage relies on.
        w.setOpenDialog([path](QWidget*, const QString&, const QString&) { return path; });
        w.form()->btnProcurarArq->click();
    }

    static bool waitLoaded(TFrmMek& w)
    {
        // qWaitFor keeps processing events, which a plain sleep would not do, so the window can
        // react when its loader ends. The result is false if loading still runs after 20 seconds.
        return QTest::qWaitFor([&] { return !w.loading(); }, 20000);
    }

private slots:
    // Qt Test runs init before each data row too, so no row starts with settings saved by the one
    // before.
    void init() { removeIni(); }
    void cleanupTestCase() { removeIni(); }

    void filesFindingsAndLog_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("findings");   // as our programs say them in English
        QTest::addColumn<QStringList>("logTail");    // the window's log from its success line on

        const QString notARecord = QStringLiteral(
            "not a HEX record (a record is ':' and then pairs of hexadecimal digits, as many as its byte count says)");
        const QString noEnd = QStringLiteral("no end-of-file record (the file may have been cut short)");

        QTest::newRow("toolchain file") << HexData + "arm7-vectors.hex" << QStringList{} << QStringList{Loaded};
        QTest::newRow("example program") << Examples + "demo.hex" << QStringList{} << QStringList{Loaded};
        QTest::newRow("fourth line patched, checksum stale")
            << HexData + "integrity/stale-fourth-line.hex" << QStringList{} << QStringList{Loaded};

        // As the compiler's objcopy writes it: the vector table on lines one and two.
        QTest::newRow("without the header records")
            << HexData + "integrity/no-header.hex" << QStringList{} << QStringList{Loaded};
        QTest::newRow("cut in the middle of a record")
            << HexData + "integrity/cut-mid-record.hex"
            << QStringList{"line 9: " + notARecord, "line 9: " + noEnd}
            << QStringList{Loaded, QStringLiteral("Atenção: a linha não é um registro HEX válido (linha 9)"),
                           QStringLiteral("Atenção: o arquivo não tem o registro de fim de arquivo (linha 9)")};
        QTest::newRow("no end-of-file record")
            << HexData + "integrity/no-end.hex" << QStringList{"line 13: " + noEnd}
            << QStringList{Loaded, QStringLiteral("Atenção: o arquivo não tem o registro de fim de arquivo (linha 13)")};
        QTest::newRow("one wrong record checksum")
            << HexData + "integrity/bad-checksum.hex"
            << QStringList{"line 7: the record's checksum does not match its bytes"}
            << QStringList{Loaded, QStringLiteral("Atenção: a soma de verificação do registro não confere com os "
                                                  "seus bytes (linha 7)")};
        QTest::newRow("gap")
            << HexData + "integrity/gap.hex"
            << QStringList{"line 13: the data record leaves a gap after the one before it; the image closes the "
                           "gap, so what follows lands at a wrong address"}
            << QStringList{Loaded, QStringLiteral("Atenção: há uma lacuna entre os endereços dos registros de dados "
                                                  "(linha 13)")};
        QTest::newRow("records going back")
            << HexData + "integrity/going-back.hex"
            << QStringList{"line 14: the data record goes back below the one before it; the image keeps file "
                           "order, so it lands at a wrong address"}
            << QStringList{Loaded, QStringLiteral("Atenção: um registro de dados volta a um endereço anterior "
                                                  "(linha 14)")};
        QTest::newRow("unknown record type")
            << HexData + "integrity/unknown-type.hex"
            << QStringList{"line 14: a record type other than 00-05; its data do not reach the image"}
            << QStringList{Loaded, QStringLiteral("Atenção: o arquivo tem um tipo de registro desconhecido (linha 14)")};
    }

    void filesFindingsAndLog()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, findings);
        QFETCH(QStringList, logTail);
        QVERIFY2(QFile::exists(path), qPrintable(path));
        QCOMPARE(describedFindings(path), findings);

        // Both collectors are made before the window and so are destroyed after it, which keeps
        // them in place for as long as the window can show a box.
        ErrorBoxes errors;
        WarningBoxes warnings;
        TFrmMek w;
        open(w, path);
        QVERIFY(waitLoaded(w));
        QVERIFY(errors.texts.isEmpty());

        const QStringList log = w.form()->Memo->lines();
        // indexOf gives -1 when the load never succeeded. That is checked first, with the whole
        // log as the failure text, because the tail below would mean nothing.
        const qsizetype success = log.indexOf(Loaded);
        QVERIFY2(success >= 0, qPrintable(log.join('\n')));
        // The tail runs to the end of the log, so an unexpected extra line fails the row just as a
        // missing one does.
        QCOMPARE(log.mid(success), logTail);
        // The technician decides: the file is loaded and can be sent.
        QVERIFY(w.form()->BtnEnviar->isEnabled());

        if (findings.isEmpty()) {
            QVERIFY(warnings.texts.isEmpty());
            return;
        }
        // Several findings still share one box: the cut file has two findings and must give one
        // text.
        QCOMPARE(warnings.texts.size(), 1);
        const QString& box = warnings.texts.first();
        QVERIFY2(box.contains(QFileInfo(path).fileName()), qPrintable(box));
        // mid(1) skips the success line, which is no finding. For the cut file this leaves two
        // lines to look for in the box.
        for (const QString& line : logTail.mid(1))
            QVERIFY2(box.contains(line), qPrintable(box));
        QVERIFY2(box.endsWith(MayNotStart), qPrintable(box));
    }

    // The findings change nothing in what is sent: a file whose fourth line
    // was patched earlier gives the toolchain file's image.
    void patchedFileGivesTheSameImage()
    {
        WarningBoxes warnings;
        TFrmMek w;
        open(w, HexData + "arm7-vectors.hex");
        QVERIFY(waitLoaded(w));
        // This copy keeps the first file's blocks when the second load replaces those of the
        // window.
        const QVector<QByteArray> blocks = w.Blocks;
        open(w, HexData + "integrity/stale-fourth-line.hex");
        QVERIFY(waitLoaded(w));
        QCOMPARE(w.Blocks, blocks);
        QVERIFY(warnings.texts.isEmpty());
    }

    // The real box: modal, warning icon, one OK; "Enviar" is available while
    // it is shown and after.
    void warningBoxIsOneModalWarning()
    {
        // No WarningBoxes object is made here, so the window's own QMessageBox appears.
        TFrmMek w;
        w.show();
        QString seen;
        bool sendEnabledMeanwhile = false;
        // A modal box runs its own event loop and holds up the code that opened it. A timer still
        // fires inside that loop, so it can inspect and close the box.
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            poll.stop();
            const QList<QAbstractButton*> buttons = box->buttons();
            // A QVERIFY in here would return from the lambda and not from the test, so the facts
            // are gathered in one string and compared later. value(0) gives a null pointer if the
            // box has no buttons, where an index would be out of range.
            seen = QStringLiteral("icon=%1 buttons=%2 ok=%3")
                       .arg(box->icon() == QMessageBox::Warning ? "warning" : "other")
                       .arg(buttons.size())
                       .arg(box->standardButton(buttons.value(0)) == QMessageBox::Ok ? "yes" : "no");
            sendEnabledMeanwhile = w.form()->BtnEnviar->isEnabled();
            // Without this click the box would stay open and its modal loop would not end.
            box->button(QMessageBox::Ok)->click();
        });
        // Polling has to start before the file is opened, or a box shown early would have nothing
        // to close it.
        poll.start(20);
        open(w, HexData + "integrity/no-end.hex");
        QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty(), 20000);
        QCOMPARE(seen, QStringLiteral("icon=warning buttons=1 ok=yes"));
        QVERIFY(sendEnabledMeanwhile);
        QVERIFY(waitLoaded(w));
        QVERIFY(w.form()->BtnEnviar->isEnabled());
    }

    // What a technician does with a damaged file: opens it, closes the
    // warning, again and again, then opens the good one. Each time the real
    // box is shown and closed; the loader of each load has ended before the
    // box opens. scripts/test.sh runs it under valgrind too.
    void findingBoxClosedTwentyTimesThenTheGoodFile()
    {
        TFrmMek w;
        w.show();
        // Each box stays open a little while, as it does for a reader, so
        // that whatever the window's loop has still to do runs meanwhile.
        int boxes = 0;
        QElapsedTimer shown;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                shown.invalidate();
                return;
            }
            if (!shown.isValid())
                shown.start();
            if (shown.hasExpired(150)) {
                shown.invalidate();
                ++boxes;
                box->button(QMessageBox::Ok)->click();
            }
        });
        poll.start(10);
        for (int i = 1; i <= 20; ++i) {
            open(w, HexData + "integrity/no-end.hex");
            QVERIFY(waitLoaded(w));
            QCOMPARE(boxes, i);
            QVERIFY(w.form()->BtnEnviar->isEnabled());
        }
        open(w, HexData + "arm7-vectors.hex");
        QVERIFY(waitLoaded(w));
        QCOMPARE(boxes, 20);
        QCOMPARE(w.form()->Memo->lines().last(), Loaded);
        QVERIFY(w.form()->BtnEnviar->isEnabled());
    }
};

// QTEST_MAIN supplies main and the application object. The .moc include below it is needed because
// a Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestWindowIntegrity)
#include "tst_window_integrity.moc"
