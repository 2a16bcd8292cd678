// Choosing and loading a HEX file in the real window: the dialog is replaced,
// everything after the choice runs for real (file, settings, loader thread).

#include "../support/HexRecords.h"
#include "WindowFixture.h"
#include "ui_TFrmMek.h"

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
    for (int word = 0; word < 8 && 4 * word + 3 < size; ++word)
        image[4 * word + 3] = char(0xEA); // the vectors branch, as an ARM7 program's do
    return HexRecords::file(image);
}

} // namespace

class TestWindowOpen : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QStringList dialogDirs;

    QString writeFile(const QString& name, const QString& text)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text.toLatin1());
        return path;
    }

    void chooseNext(TFrmMek& w, const QString& path)
    {
        w.setOpenDialog([this, path](QWidget*, const QString& start, const QString& filter) {
            dialogDirs << start;
            if (filter != QStringLiteral("Arquivos Intel Hex (*.hex) | *.hex"))
                return QStringLiteral("wrong filter");
            return path;
        });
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
        QCOMPARE(dialogDirs, QStringList{w.ExeDir});
    }

    void loadsAndEnablesSend()
    {
        const QString path = writeFile("three.hex", hexFile(1025));
        ErrorBoxes boxes;
        TFrmMek w;
        chooseNext(w, path);
        w.form()->btnProcurarArq->click();

        // Until the loader has ended, neither another open nor a send may act.
        QVERIFY(!w.form()->BtnEnviar->isEnabled());
        QVERIFY(waitLoaded(w));
        QVERIFY(boxes.texts.isEmpty());

        QCOMPARE(w.form()->Memo->lines(), (QStringList{"Carregando o arquivo .hex", "Calculando o CheckSum",
                                                      "Gerando o arquivo binário", "Carregando arquivo",
                                                      "Carregando Bloco 3 de 3", "Arquivo carregado com sucesso"}));
        QCOMPARE(w.BlockCount, 3);
        QCOMPARE(w.form()->edtBlocosCompletos->text(), QStringLiteral("3"));
        QCOMPARE(w.Blocks.size(), 4);
        QVERIFY(w.Blocks[0].isEmpty());
        QCOMPARE(w.Blocks[3].size(), 512);
        QCOMPARE(w.Blocks[3].count(char(0xFF)), 511);
        QVERIFY(w.form()->BtnEnviar->isEnabled());
        QVERIFY(w.form()->btnProcurarArq->isEnabled());
        QVERIFY(!w.form()->ProgressBar->isVisible());
        QVERIFY(w.form()->StatusBar->currentMessage().isEmpty());
        QCOMPARE(w.form()->edtNomeArq->text(), QDir::toNativeSeparators(path));

        // The directory was stored, and the next dialog starts there.
        QCOMPARE(savedValue("Diretorio", "DirIni"), QDir::toNativeSeparators(dir.path()));
        chooseNext(w, QString());
        w.form()->btnProcurarArq->click();
        QCOMPARE(dialogDirs.last(), QDir::toNativeSeparators(dir.path()));
    }

    void aFailedLoadNeverLeavesSendEnabled()
    {
        const QString good = writeFile("good.hex", hexFile(64));
        QString badText = hexFile(64);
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
        QCOMPARE(boxes.texts, QStringList{"No Hex-Number"});
        QVERIFY(!w.form()->BtnEnviar->isEnabled());
        QVERIFY(w.form()->btnProcurarArq->isEnabled());
        QCOMPARE(w.Image, image);
        QCOMPARE(w.BlockCount, 1);
        QCOMPARE(w.form()->Memo->lines(),
                 (QStringList{"Carregando o arquivo .hex", "Calculando o CheckSum", "Gerando o arquivo binário"}));
    }

    void badFilesEndWithTheirMessage_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("log");
        const QStringList twoLines{"Carregando o arquivo .hex", "Calculando o CheckSum"};
        QTest::newRow("one line") << ":00000001FF\r\n" << "List index out of bounds (2)" << twoLines;
        QTest::newRow("two lines") << ":020000040000FA\r\n:00000001FF\r\n" << "List index out of bounds (2)" << twoLines;
        QTest::newRow("three lines") << ":020000040000FA\r\n:020000040000FA\r\n:00000001FF\r\n"
                                     << "List index out of bounds (3)" << twoLines;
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
        QVERIFY2(!boxes.texts[0].isEmpty(), "the file system's message");
        QVERIFY(w.form()->Memo->lines().isEmpty());
        QCOMPARE(w.form()->edtNomeArq->text(), QDir::toNativeSeparators(dir.filePath("nowhere.hex")));
    }

    void blockSizeOutsideItsRangeIsRefused_data()
    {
        QTest::addColumn<QByteArray>("value");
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
        QVERIFY(dialogDirs.isEmpty());
        QCOMPARE(w.Blocks.size(), 1);
        QVERIFY(!w.form()->BtnEnviar->isEnabled());
    }

    void settingsNotWritableStopsBeforeReading()
    {
        removeIni();
        QDir().mkpath(iniPath());
        const QString path = writeFile("ok.hex", hexFile(40));
        ErrorBoxes boxes;
        {
            TFrmMek w;
            chooseNext(w, path);
            w.form()->btnProcurarArq->click();
            QCOMPARE(boxes.texts, QStringList{"Unable to write to " + iniPath()});
            QVERIFY(w.HexLines.isEmpty());
            QVERIFY(w.form()->Memo->lines().isEmpty());
            boxes.texts.clear();
        }
        removeIni();
    }

    void openMenuActsOnlyWhileButtonEnabled()
    {
        const QString path = writeFile("menu.hex", hexFile(32));
        TFrmMek w;
        chooseNext(w, path);
        w.form()->btnProcurarArq->setEnabled(false);
        w.form()->mnuArqAbrir->trigger();
        QVERIFY(dialogDirs.isEmpty());
        w.form()->btnProcurarArq->setEnabled(true);
        w.form()->mnuArqAbrir->trigger();
        QCOMPARE(dialogDirs.size(), 1);
        QVERIFY(waitLoaded(w));
    }
};

QTEST_MAIN(TestWindowOpen)
#include "tst_window_open.moc"
