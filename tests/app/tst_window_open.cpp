// Choosing and loading a HEX file in the real window: the dialog is replaced,
// everything after the choice runs for real (file, settings, loader thread).

#include "../support/HexRecords.h"
#include "WindowFixture.h"
#include "ui_TFrmMek.h"

#include <QMimeData>
#include <QTemporaryDir>
#include <QtTest>

using namespace WindowFixture;

namespace {

// `size` image bytes 0, 1, 2, … (mod 256) as a HEX file.
QString hexFile(int size)
{
    QByteArray image;
    for (int i = 0; i < size; ++i)
        image.append(char(i));
    return HexRecords::file(HexRecords::withArm7Vectors(image));
}

} // namespace

class TestWindowOpen : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    // One entry is added per opened dialog, so the list tells both where a dialog started and
    // whether one was opened at all.
    QStringList dialogDirs;

    QString writeFile(const QString& name, const QString& text)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        // WriteOnly truncates, so tests may reuse a name such as bad.hex. Without the Text flag
        // the \r\n endings are written as they are, and f closes on return, before the window
        // reads the file.
        f.open(QIODevice::WriteOnly);
        f.write(text.toLatin1());
        return path;
    }

    void chooseNext(TFrmMek& w, const QString& path)
    {
        w.setOpenDialog([this, path](QWidget*, const QString& start, const QString& filter) {
            dialogDirs << start;
            // A wrong filter cannot fail the test from inside the lambda, so it returns a name
            // that is not a file and the checks after the load fail.
            if (filter != QStringLiteral("Arquivos Intel Hex (*.hex) | *.hex"))
                return QStringLiteral("wrong filter");
            return path;
        });
    }

    // Drags the files onto the window and drops them there, as a file manager
    // does; true when the window accepted the drag.
    static bool drop(TFrmMek& w, const QList<QUrl>& urls)
    {
        QMimeData mime;
        mime.setUrls(urls);
        const QPoint at = w.rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &dropped);
        return dropped.isAccepted();
    }

    static bool waitLoaded(TFrmMek& w)
    {
        return QTest::qWaitFor([&] { return !w.loading(); }, 20000);
    }

private slots:
    void init()
    {
        removeIni();
        dialogDirs.clear();
    }
    void cleanupTestCase() { removeIni(); }

    void cancelChangesNothing()
    {
        TFrmMek w;
        w.logAdd("earlier line");
        chooseNext(w, QString());
        w.form()->btnProcurarArq->click();
        QCOMPARE(w.form()->Memo->lines(), QStringList{"earlier line"});
        QVERIFY(w.HexLines.isEmpty());
        QVERIFY(w.form()->edtNomeArq->text().isEmpty());
        QVERIFY(!QFile::exists(iniPath()));
        QCOMPARE(dialogDirs, QStringList{documentsDir()});
    }

    void loadsAndEnablesSend()
    {
        // With blocks of 512 bytes, 1025 = 512 + 512 + 1, which gives three blocks, the last with
        // a single byte of data.
        const QString path = writeFile("three.hex", hexFile(1025));
        ErrorBoxes boxes;
        TFrmMek w;
        chooseNext(w, path);
        w.form()->btnProcurarArq->click();

        // Until the loader has ended, neither another open nor a send may act.
        QVERIFY(!w.form()->BtnEnviar->isEnabled());
        QVERIFY(waitLoaded(w));
        QVERIFY(boxes.texts.isEmpty());

        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments. Block progress takes up one line in the final log, showing the last block.
        QCOMPARE(w.form()->Memo->lines(), (QStringList{"Carregando o arquivo .hex", "Calculando o CheckSum",
                                                      "Gerando o arquivo binário", "Carregando arquivo",
                                                      "Carregando Bloco 3 de 3", "Arquivo carregado com sucesso"}));
        QCOMPARE(w.BlockCount, 3);
        QCOMPARE(w.form()->edtBlocosCompletos->text(), QStringLiteral("3"));
        QCOMPARE(w.Blocks.size(), 4);
        QVERIFY(w.Blocks[0].isEmpty());
        QCOMPARE(w.Blocks[3].size(), 512);
        // The single data byte is 0, so the other 511 must be filler. A data byte of 0xFF would
        // have hidden a wrong count.
        QCOMPARE(w.Blocks[3].count(char(0xFF)), 511);
        QVERIFY(w.form()->BtnEnviar->isEnabled());
        QVERIFY(w.form()->btnProcurarArq->isEnabled());
        QVERIFY(!w.form()->ProgressBar->isVisible());
        QVERIFY(w.form()->StatusBar->currentMessage().isEmpty());
        QCOMPARE(w.form()->edtNomeArq->text(), QDir::toNativeSeparators(path));

        // The directory was stored, and the next dialog starts there.
        QCOMPARE(savedValue("Diretorio", "DirIni"), QDir::toNativeSeparators(dir.path()));
        // Cancelling is enough here, because the start directory is recorded before the choice is
        // returned.
        chooseNext(w, QString());
        w.form()->btnProcurarArq->click();
        QCOMPARE(dialogDirs.last(), QDir::toNativeSeparators(dir.path()));
    }

    void aFailedLoadNeverLeavesSendEnabled()
    {
        const QString good = writeFile("good.hex", hexFile(64));
        QString badText = hexFile(64);
        // This spoils the type field of the record at address 0x0020, just past the first 32
        // bytes. The checksum step therefore passes and the error comes in the conversion, which
        // is why the log below has a third line.
        badText.replace(QStringLiteral(":10002000"), QStringLiteral(":1000200G"));
        const QString bad = writeFile("bad.hex", badText);

        ErrorBoxes boxes;
        TFrmMek w;
        chooseNext(w, good);
        w.form()->btnProcurarArq->click();
        QVERIFY(waitLoaded(w));
        QVERIFY(w.form()->BtnEnviar->isEnabled());
        const QByteArray image = w.Image;

        chooseNext(w, bad);
        w.form()->btnProcurarArq->click();
        // There is no wait before this check: the conversion fails within the click, before the
        // loader thread has anything to do.
        QCOMPARE(boxes.texts, QStringList{"No Hex-Number"});
        QVERIFY(!w.form()->BtnEnviar->isEnabled());
        QVERIFY(w.form()->btnProcurarArq->isEnabled());
        // The image and block count of the good file stay in memory after the failure, so the
        // disabled send button is what keeps the old image from being sent under the new choice.
        QCOMPARE(w.Image, image);
        QCOMPARE(w.BlockCount, 1);
        // The lines of the good load are gone, so the log was emptied when the second load began.
        QCOMPARE(w.form()->Memo->lines(),
                 (QStringList{"Carregando o arquivo .hex", "Calculando o CheckSum", "Gerando o arquivo binário"}));
    }

    void badFilesEndWithTheirMessage_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("log");
        // These files fail in the checksum step, so the line about generating the binary is
        // absent.
        const QStringList twoLines{"Carregando o arquivo .hex", "Calculando o CheckSum"};
        // Indexes count from 0. With one or two lines the third, index 2, is missing; with three
        // lines that one is found and the fourth, index 3, is missing.
        QTest::newRow("one line") << ":00000001FF\r\n" << "List index out of bounds (2)" << twoLines;
        QTest::newRow("two lines") << ":020000040000FA\r\n:00000001FF\r\n" << "List index out of bounds (2)" << twoLines;
        QTest::newRow("three lines") << ":020000040000FA\r\n:020000040000FA\r\n:00000001FF\r\n"
                                     << "List index out of bounds (3)" << twoLines;
        // Four lines satisfy the indexes, so the step gets as far as the digits ZZ in the third
        // line.
        QTest::newRow("bad vector digit") << ":020000040000FA\r\n:020000040000FA\r\n:10000000ZZ\r\n:10001000\r\n"
                                          << "No Hex-Number" << twoLines;
    }

    void badFilesEndWithTheirMessage()
    {
        QFETCH(QString, content);
        QFETCH(QString, message);
        QFETCH(QStringList, log);
        const QString path = writeFile("bad.hex", content);
        ErrorBoxes boxes;
        TFrmMek w;
        chooseNext(w, path);
        w.form()->btnProcurarArq->click();
        QCOMPARE(boxes.texts, QStringList{message});
        QCOMPARE(w.form()->Memo->lines(), log);
        QVERIFY(!w.loading());
        QVERIFY(!w.form()->BtnEnviar->isEnabled());
    }

    void missingFileGivesFileSystemMessage()
    {
        ErrorBoxes boxes;
        TFrmMek w;
        chooseNext(w, dir.filePath("nowhere.hex"));
        w.form()->btnProcurarArq->click();
        QCOMPARE(boxes.texts.size(), 1);
        // The wording depends on the system and its language, so the test asks only that there is
        // some.
        QVERIFY2(!boxes.texts[0].isEmpty(), "the file system's message");
        QVERIFY(w.form()->Memo->lines().isEmpty());
        // The chosen name is shown even though nothing could be read, so the field is set before
        // the file is opened.
        QCOMPARE(w.form()->edtNomeArq->text(), QDir::toNativeSeparators(dir.filePath("nowhere.hex")));
    }

    void blockSizeOutsideItsRangeIsRefused_data()
    {
        QTest::addColumn<QByteArray>("value");
        // Two values lie below the permitted range and the last lies above it.
        QTest::newRow("0") << QByteArray("0");
        QTest::newRow("-1") << QByteArray("-1");
        QTest::newRow("65534") << QByteArray("65534");
    }

    void blockSizeOutsideItsRangeIsRefused()
    {
        QFETCH(QByteArray, value);
        writeIni("[Sistema]\r\nTamBloco=" + value + "\r\n");
        const QString path = writeFile("ok.hex", hexFile(40));
        ErrorBoxes boxes;
        TFrmMek w;
        chooseNext(w, path);
        w.form()->btnProcurarArq->click();
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY(boxes.texts[0].startsWith("Tamanho de bloco inválido (" + value + ")"));
        // The size is refused before the dialog opens, so the user is not asked for a file that
        // could not be divided into blocks.
        QVERIFY(dialogDirs.isEmpty());
        // The one entry is the unused index 0, so no block was made.
        QCOMPARE(w.Blocks.size(), 1);
        QVERIFY(!w.form()->BtnEnviar->isEnabled());
    }

    // Settings that cannot be kept where they were never stop a load: they go
    // to the user's own file, and the log says where; when they cannot be
    // kept anywhere, the log says that.
    void unwritableSettingsNeverStopALoad_data()
    {
        QTest::addColumn<bool>("userFileWritable");
        QTest::newRow("the user's file takes them") << true;
        QTest::newRow("nowhere to keep them") << false;
    }

    void unwritableSettingsNeverStopALoad()
    {
        QFETCH(bool, userFileWritable);
        removeIni();
        QDir().mkpath(iniPath());   // a folder where the file should be: no write can succeed
        if (!userFileWritable)
            QDir().mkpath(userIniPath());
        const QString path = writeFile("ok.hex", hexFile(40));
        ErrorBoxes boxes;
        {
            TFrmMek w;
            chooseNext(w, path);
            w.form()->btnProcurarArq->click();
            QVERIFY(waitLoaded(w));
            QVERIFY(boxes.texts.isEmpty());
            QVERIFY(w.form()->BtnEnviar->isEnabled());
            const QStringList log = w.form()->Memo->lines();
            const QString said = log.value(0);
            QVERIFY2(said.startsWith("Não foi possível gravar as configurações em " + QDir::toNativeSeparators(iniPath())),
                     qPrintable(said));
            QVERIFY2(said.contains(QDir::toNativeSeparators(userIniPath())), qPrintable(said));
            QCOMPARE(log.last(), QStringLiteral("Arquivo carregado com sucesso"));
            if (userFileWritable) {
                QCOMPARE(w.iniFile->fileName(), userIniPath());
                QCOMPARE(savedValue("Diretorio", "DirIni"), QString());   // nothing beside
                QFile user(userIniPath());
                QVERIFY(user.open(QIODevice::ReadOnly));
                QVERIFY(user.readAll().contains(("DirIni=" + QDir::toNativeSeparators(dir.path())).toUtf8()));
            }
        }
        removeIni();
    }

    // A file given on the command line (Explorer's "Open with") or dropped on
    // the window is loaded as "..." loads it; a drop of anything but one .hex
    // file is refused, and so is a drop while "..." cannot be used.
    void fileGivenOrDroppedLoadsAsTheDialogWould_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("given") << "given";
        QTest::newRow("dropped") << "dropped";
    }

    void fileGivenOrDroppedLoadsAsTheDialogWould()
    {
        QFETCH(QString, how);
        const QString path = writeFile("given.HEX", hexFile(600));
        ErrorBoxes boxes;
        TFrmMek w;
        w.show();
        if (how == "given") {
            w.openFile(path);
        } else {
            QVERIFY(drop(w, {QUrl::fromLocalFile(path)}));
            QTRY_VERIFY(w.loading() || w.BlockCount == 2);
        }
        QVERIFY(waitLoaded(w));
        QVERIFY(boxes.texts.isEmpty());
        QCOMPARE(w.form()->edtNomeArq->text(), QDir::toNativeSeparators(path));
        QCOMPARE(w.form()->Memo->lines().last(), QStringLiteral("Arquivo carregado com sucesso"));
        QCOMPARE(w.BlockCount, 2);
        QVERIFY(w.form()->BtnEnviar->isEnabled());
        QCOMPARE(savedValue("Diretorio", "DirIni"), QDir::toNativeSeparators(dir.path()));
    }

    void dropOfAnythingElseIsRefused()
    {
        const QString hex = writeFile("a.hex", hexFile(40));
        const QString text = writeFile("notes.txt", "x");
        TFrmMek w;
        w.show();
        QVERIFY(!drop(w, {QUrl::fromLocalFile(text)}));
        QVERIFY(!drop(w, {QUrl::fromLocalFile(hex), QUrl::fromLocalFile(hex)}));
        QVERIFY(!drop(w, {QUrl(QStringLiteral("http://127.0.0.1/a.hex"))}));
        w.form()->btnProcurarArq->setEnabled(false);   // as while a link is open
        QVERIFY(!drop(w, {QUrl::fromLocalFile(hex)}));
        QTest::qWait(50);
        QVERIFY(w.form()->edtNomeArq->text().isEmpty());
        QVERIFY(w.HexLines.isEmpty());
    }

    void openMenuActsOnlyWhileButtonEnabled()
    {
        const QString path = writeFile("menu.hex", hexFile(32));
        TFrmMek w;
        chooseNext(w, path);
        // The menu action itself stays enabled; the state of the button decides whether triggering
        // it does anything.
        w.form()->btnProcurarArq->setEnabled(false);
        w.form()->mnuArqAbrir->trigger();
        QVERIFY(dialogDirs.isEmpty());
        w.form()->btnProcurarArq->setEnabled(true);
        w.form()->mnuArqAbrir->trigger();
        QCOMPARE(dialogDirs.size(), 1);
        // The load started by the menu is allowed to finish before the window is destroyed.
        QVERIFY(waitLoaded(w));
    }
};

QTEST_MAIN(TestWindowOpen)
#include "tst_window_open.moc"
