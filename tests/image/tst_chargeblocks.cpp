// The block loader on a real thread: every signal it sends is received on this
// (the main) thread and recorded in order, as the window applies them.

#include "image/HexImage.h"
#include "image/TChargeBlocks.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QStringList OpenLines{QStringLiteral("Carregando o arquivo .hex"), QStringLiteral("Calculando o CheckSum"),
                            QStringLiteral("Gerando o arquivo binário")};

QByteArray patternImage(qsizetype size)
{
    QByteArray image(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        image[i] = char(i * 13 + 5);
    return image;
}

// Stands in for the window: applies the loader's effects on its own thread
// and keeps what it saw.
class Receiver : public QObject {
public:
    QStringList events;              // every signal, in order, progress included
    QStringList log = OpenLines;     // the log panel, as the window keeps it
    QVector<int> positions;
    QMap<int, QByteArray> blocks;
    bool wrongThread = false;

    // Direct connections show on which thread the signals are emitted; queued
    // ones are what a receiver that cannot know it would use.
    void attach(TChargeBlocks* loader, Qt::ConnectionType q)
    {
        connect(loader, &TChargeBlocks::logAdd, this, [this](const QString& line) {
            note("logAdd:" + line);
            log.append(line);
        }, q);
        connect(loader, &TChargeBlocks::logRemove, this, [this](const QString& line) {
            note("logRemove:" + line);
            for (qsizetype i = 0; i < log.size(); ++i) {
                if (log.at(i).compare(line, Qt::CaseInsensitive) == 0) {
                    log.removeAt(i);
                    break;
                }
            }
        }, q);
        connect(loader, &TChargeBlocks::progressRange, this,
                [this](int maximum) { note("progressRange:" + QString::number(maximum)); }, q);
        connect(loader, &TChargeBlocks::progressPosition, this, [this](int position) {
            note("progressPosition:" + QString::number(position));
            positions.append(position);
        }, q);
        connect(loader, &TChargeBlocks::statusText, this, [this](const QString& text) { note("statusText:" + text); }, q);
        connect(loader, &TChargeBlocks::progressHidden, this, [this] { note("progressHidden"); }, q);
        connect(loader, &TChargeBlocks::blockReady, this, [this](int index, const QByteArray& block) {
            note("blockReady:" + QString::number(index));
            blocks.insert(index, block);
        }, q);
        connect(loader, &TChargeBlocks::loadSucceeded, this, [this] { note("loadSucceeded"); }, q);
        connect(loader, &TChargeBlocks::loadFailed, this, [this] { note("loadFailed"); }, q);
    }

    QStringList withoutProgress() const
    {
        QStringList out;
        for (const QString& e : events)
            if (!e.startsWith("progressPosition:") && !e.startsWith("blockReady:"))
                out << e;
        return out;
    }

private:
    void note(const QString& event)
    {
        if (QThread::currentThread() != thread())
            wrongThread = true;
        events << event;
    }
};

// Starts a loader, waits until its last signal has reached the receiver and
// ends it, as its owner does.
bool runLoader(Receiver& receiver, const QByteArray& image, int blockSize, int blockCount,
               Qt::ConnectionType type = Qt::QueuedConnection)
{
    auto loader = std::make_unique<TChargeBlocks>(image, blockSize, blockCount);
    receiver.attach(loader.get(), type);
    loader->start();
    const bool ended = QTest::qWaitFor(
        [&] {
            return !receiver.events.isEmpty()
                   && (receiver.events.last() == "loadSucceeded" || receiver.events.last() == "loadFailed");
        },
        120000);
    loader.reset();
    return ended;
}

} // namespace

class TstChargeBlocks : public QObject {
    Q_OBJECT

private slots:
    void signalSequence_data();
    void signalSequence();
    void logAfterLoad_data();
    void logAfterLoad();
    void ownerEndsItMidway_data();
    void ownerEndsItMidway();
};

void TstChargeBlocks::signalSequence_data()
{
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<int>("blockCount");
    QTest::addColumn<QStringList>("expected");

    const QStringList start{"logAdd:Carregando arquivo", "progressRange:1025", "progressPosition:0",
                            "statusText:Carregando..."};
    const QStringList failed{"logAdd:Erro ao carregar o arquivo", "statusText:", "progressHidden", "loadFailed"};
    const QStringList succeeded{"logAdd:Arquivo carregado com sucesso", "statusText:", "progressHidden",
                                "loadSucceeded"};

    QTest::newRow("no data: success without blocks")
        << 0 << 512 << 0
        << QStringList{"logAdd:Carregando arquivo", "progressRange:0", "progressPosition:0",
                       "statusText:Carregando..."} + succeeded;
    QTest::newRow("three blocks")
        << 1025 << 512 << 3
        << start
               + QStringList{"progressPosition:512", "blockReady:1", "logAdd:Carregando Bloco 1 de 3",
                             "progressPosition:1024", "blockReady:2", "logRemove:Carregando Bloco 1 de 3",
                             "logAdd:Carregando Bloco 2 de 3", "progressPosition:1025", "blockReady:3",
                             "logRemove:Carregando Bloco 2 de 3", "logAdd:Carregando Bloco 3 de 3"}
               + succeeded;
    // A table sized for fewer blocks than the image makes is never overrun.
    QTest::newRow("table too small") << 1025 << 512 << 2 << start + failed;
    QTest::newRow("table too large") << 1025 << 512 << 4 << start + failed;
    QTest::newRow("block size 0") << 1025 << 0 << 0 << start + failed;
    QTest::newRow("negative block size") << 1025 << -512 << 0 << start + failed;
}

void TstChargeBlocks::signalSequence()
{
    QFETCH(int, imageSize);
    QFETCH(int, blockSize);
    QFETCH(int, blockCount);
    QFETCH(QStringList, expected);

    const QByteArray image = patternImage(imageSize);
    Receiver receiver;
    QVERIFY(runLoader(receiver, image, blockSize, blockCount, Qt::DirectConnection));
    QCOMPARE(receiver.events, expected);
    QVERIFY(!receiver.wrongThread);

    for (auto it = receiver.blocks.cbegin(); it != receiver.blocks.cend(); ++it)
        QCOMPARE(it.value(), HexImage::BlockOf(image, it.key(), blockSize));
    if (expected.endsWith("loadSucceeded"))
        QCOMPARE(receiver.blocks.size(), blockCount);
}

// The log the operator sees after a load, the blocks the window received and
// the progress it was handed, for loads of one to thousands of blocks.
void TstChargeBlocks::logAfterLoad_data()
{
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<int>("blockSize");

    QTest::newRow("one partial block") << 100 << 512;
    QTest::newRow("two whole blocks") << 1024 << 512;
    QTest::newRow("196 blocks") << 100000 << 512;
    QTest::newRow("blocks of one byte") << 3000 << 1;
}

void TstChargeBlocks::logAfterLoad()
{
    QFETCH(int, imageSize);
    QFETCH(int, blockSize);

    const QByteArray image = patternImage(imageSize);
    const int count = HexImage::BlockCountFor(imageSize, blockSize);
    Receiver receiver;
    QVERIFY(runLoader(receiver, image, blockSize, count));
    QVERIFY(!receiver.wrongThread);

    const QString progressLine = QStringLiteral("Carregando Bloco %1 de %1").arg(count);
    const QStringList expectedLog =
        OpenLines + QStringList{"Carregando arquivo", progressLine, "Arquivo carregado com sucesso"};
    QCOMPARE(receiver.log, expectedLog);

    QCOMPARE(receiver.blocks.size(), count);
    QByteArray joined;
    for (int k = 1; k <= count; ++k)
        joined += receiver.blocks.value(k);
    QCOMPARE(joined, image + QByteArray(qsizetype(count) * blockSize - imageSize, char(0xFF)));

    // Progress: a bounded number of updates, never backwards, reaching the image
    // size before the bar is hidden.
    QVERIFY2(receiver.positions.size() <= 102, qPrintable(QString::number(receiver.positions.size())));
    QVERIFY(std::is_sorted(receiver.positions.cbegin(), receiver.positions.cend()));
    QCOMPARE(receiver.positions.last(), imageSize);
    const QStringList events = receiver.events;
    QVERIFY(events.lastIndexOf("progressPosition:" + QString::number(imageSize)) < events.indexOf("progressHidden"));
    QCOMPARE(receiver.withoutProgress().last(), QStringLiteral("loadSucceeded"));
}

// The owner may end a load at any moment: from outside its signals (a window
// closed during the load), or even from inside one. The cut stops, nothing
// more is received, and nothing freed is touched (valgrind and the sanitizer
// builds would say so).
void TstChargeBlocks::ownerEndsItMidway_data()
{
    QTest::addColumn<bool>("insideSignal");
    QTest::newRow("between its signals") << false;
    QTest::newRow("inside one of its signals") << true;
}

void TstChargeBlocks::ownerEndsItMidway()
{
    QFETCH(bool, insideSignal);
    const int blockSize = 512;
    const QByteArray image = patternImage(8 * 1024 * 1024);
    auto loader = std::make_unique<TChargeBlocks>(image, blockSize, HexImage::BlockCountFor(image.size(), blockSize));
    int blocks = 0;
    bool ended = false;
    connect(loader.get(), &TChargeBlocks::blockReady, this, [&] {
        if (++blocks == 100 && insideSignal)
            loader.reset();
    });
    connect(loader.get(), &TChargeBlocks::loadSucceeded, this, [&] { ended = true; });
    connect(loader.get(), &TChargeBlocks::loadFailed, this, [&] { ended = true; });
    loader->start();
    QVERIFY(QTest::qWaitFor([&] { return blocks >= 100; }, 60000));
    loader.reset();
    const int seen = blocks;
    QTest::qWait(200);
    QCOMPARE(blocks, seen);
    QVERIFY(!ended);
    QVERIFY(seen < image.size() / blockSize);
}

QTEST_GUILESS_MAIN(TstChargeBlocks)
#include "tst_chargeblocks.moc"
