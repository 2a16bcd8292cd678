// The load of a HEX file as the window and the programs run it: the programs
// log what stays in the window's log panel and send the blocks its loader
// cuts, and a large file lets the window draw between and during the steps.

#include "../support/HexRecords.h"
#include "image/FirmwareLoad.h"
#include "image/PreparedFirmware.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

const QStringList OpenLines{QStringLiteral("Carregando o arquivo .hex"), QStringLiteral("Calculando o CheckSum"),
                            QStringLiteral("Gerando o arquivo binário")};

// The cut applied as the window's log panel applies the loader's lines.
class Panel : public BlockCutListener {
public:
    QStringList log;
    QVector<QByteArray> blocks{QByteArray()};

    void logAdd(const QString& line) override { log << line; }
    void logRemove(const QString& line) override
    {
        for (qsizetype i = 0; i < log.size(); ++i) {
            if (log.at(i).compare(line, Qt::CaseInsensitive) == 0) {
                log.removeAt(i);
                return;
            }
        }
    }
    void blockCut(int index, qint64, QByteArray block) override
    {
        QCOMPARE(index, blocks.size());
        blocks << block;
    }
};

QString writeFile(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString path = dir.filePath(QStringLiteral("firmware.hex"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return {};
    return path;
}

} // namespace

class TstFirmwareLoad : public QObject {
    Q_OBJECT

private slots:
    void programsLogWhatStaysInThePanel_data();
    void programsLogWhatStaysInThePanel();
    void breathesBetweenAndDuringTheSteps();
};

void TstFirmwareLoad::programsLogWhatStaysInThePanel_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<int>("blockCount");

    QFile noData(QStringLiteral(VELUMET_TEST_DATA "/hex/no-data.hex"));
    QVERIFY(noData.open(QIODevice::ReadOnly));
    QTest::newRow("no data records: no block line") << noData.readAll() << 512 << 0;
    QTest::newRow("one block, filled up") << HexRecords::file(HexRecords::sampleImage(100)).toLatin1() << 512 << 1;
    QTest::newRow("three blocks, the last filled up")
        << HexRecords::file(HexRecords::sampleImage(1025)).toLatin1() << 512 << 3;
    QTest::newRow("a block per byte") << HexRecords::file(HexRecords::sampleImage(48)).toLatin1() << 1 << 48;
    QTest::newRow("byte-order mark read past")
        << QByteArray("\xEF\xBB\xBF") + HexRecords::file(HexRecords::sampleImage(600)).toLatin1() << 256 << 3;
}

void TstFirmwareLoad::programsLogWhatStaysInThePanel()
{
    QFETCH(QByteArray, text);
    QFETCH(int, blockSize);
    QFETCH(int, blockCount);
    QTemporaryDir dir;
    const QString path = writeFile(dir, text);
    QVERIFY(!path.isEmpty());

    Panel panel;
    HexImage::HexText lines;
    const LoadedFirmware loaded = LoadFirmware(path, blockSize, lines, [&](const QString& l) { panel.log << l; });
    QCOMPARE(loaded.blockCount, blockCount);
    CutIntoBlocks(loaded.image, blockSize, panel);

    QStringList expected = OpenLines;
    expected << QStringLiteral("Carregando arquivo");
    if (blockCount > 0)
        expected << QStringLiteral("Carregando Bloco %1 de %1").arg(blockCount);
    expected << QStringLiteral("Arquivo carregado com sucesso");
    QCOMPARE(panel.log, expected);
    QCOMPARE(panel.blocks.size(), blockCount + 1);
    QCOMPARE(panel.blocks, HexImage::CutBlocks(loaded.image, blockSize));

    QStringList said;
    const PreparedFirmware f =
        PrepareFirmware(path, blockSize, [&](const QString& l) { said << l; }, FirmwareDigests::Skip);
    QCOMPARE(said, panel.log);
    QCOMPARE(f.image, loaded.image);
    QCOMPARE(f.blockCount, blockCount);
    QCOMPARE(f.blocks(), panel.blocks);
}

// Each step's line is drawn before the step runs, and a file of several
// megabytes is read, converted and checked in parts with a breath between them.
void TstFirmwareLoad::breathesBetweenAndDuringTheSteps()
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, HexRecords::file(HexRecords::sampleImage(4 * 1024 * 1024)).toLatin1());
    QVERIFY(!path.isEmpty());

    QStringList events;
    HexImage::HexText lines;
    const LoadedFirmware loaded = LoadFirmware(
        path, 512, lines, [&](const QString& l) { events << l; }, [&] { events << QStringLiteral("breathe"); });
    QCOMPARE(loaded.blockCount, 8192);

    QStringList logged = events;
    logged.removeAll(QStringLiteral("breathe"));
    QCOMPARE(logged, OpenLines);
    QVector<qsizetype> at;
    for (const QString& line : OpenLines)
        at << events.indexOf(line);
    at << events.size();
    for (int step = 0; step < OpenLines.size(); ++step)
        QCOMPARE(events.value(at[step] + 1), QStringLiteral("breathe"));
    // Besides the breath after its line, reading and converting breathe while
    // they work; the check word reads a few lines and has nothing to breathe for.
    QVERIFY(at[1] - at[0] - 2 >= 2);
    QVERIFY(at[3] - at[2] - 2 >= 2);
}

QTEST_GUILESS_MAIN(TstFirmwareLoad)
#include "tst_firmwareload.moc"
