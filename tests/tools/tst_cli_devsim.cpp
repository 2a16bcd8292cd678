// The sender against the simulated device, both as built programs: over TCP
// and over a pseudo-terminal, in both frame formats, with and without
// answers, with scripted refusals and silences.

#include "ToolProcess.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace tools_test;

namespace {

const QString DemoHex = QStringLiteral(VELUMET_TEST_DATA "/../../examples/demo.hex");

// Builds the line the simulator prints for a complete image. The byte count includes the padding
// of the last block: 7 blocks of 512 are "blocks=7 image=3584".
QString summaryLine(int blocks, int bytes, int refused)
{
    return QStringLiteral("summary blocks=%1 image=%2 refused=%3 vectors=zero").arg(blocks).arg(bytes).arg(refused);
}

} // namespace

// Each test starts a simulator through DevSim, runs the sender against it, and compares three
// accounts of one transfer: the sender's log, the simulator's lines, and the image files both
// write. The simulator must be started first, because its TCP port is chosen by the system and
// read back with port(). Its lines may arrive after the sender has ended, so tests wait for a line
// or for its exit before they count.
class TestCliDevsim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void transfer_data();
    void transfer();
    void logLinesMatchTheWindow();
    void moreThan255Blocks_data();
    void moreThan255Blocks();
    void gatewayServesClientsInTurn();
    void busOfThreePanels();
    void busOfCrc16Ids();
    void simulatorVerbosity();
    void endsQuietlyOnSignalWithSenderConnected_data();
    void endsQuietlyOnSignalWithSenderConnected();

private:
    // Shared by the tests and removed at the end. File names carry the row's tag, the panel or the
    // id, so that one run's image is not compared with another's.
    QTemporaryDir m_dir;
};

void TestCliDevsim::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A missing demo file stops the program here with one clear failure, where otherwise each
    // transfer would fail for a reason harder to read.
    QVERIFY(QFile::exists(DemoHex));
}

// A row names the link, the extra arguments of both programs, and the outcome: exit code, refusals
// counted by the simulator, and lines that must be in the log. Protocol and addresses have to be
// given to both sides, as neither learns them from the other.
void TestCliDevsim::transfer_data()
{
    QTest::addColumn<bool>("pty");
    QTest::addColumn<QStringList>("devsimArgs");
    QTest::addColumn<QStringList>("cliArgs");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("refused");          // -1: no image arrives
    QTest::addColumn<QStringList>("outLines"); // among the sender's log lines

    const QStringList crc{QStringLiteral("--protocol"), QStringLiteral("crc16")};
    // Answers never keep the sender waiting for its time-out unless a row scripts a silence.
    const QStringList awaited{QStringLiteral("--wait-answer"), QStringLiteral("--timeout"), QStringLiteral("2000"),
                              QStringLiteral("--delay"), QStringLiteral("10")};
    // Paced no faster than 115200 bit/s carries a block of 512 bytes (48 ms with the RTS times).
    const QStringList paced{QStringLiteral("--timeout"), QStringLiteral("50"), QStringLiteral("--delay"),
                            QStringLiteral("10")};
    // These are complete log lines. transfer() looks for equal lines and not for parts of them, so
    // they must match to the letter.
    const QString ack = QStringLiteral("[06] - Bloco recebido");
    const QString refusal = QStringLiteral("[15] - Falha na transmissão");
    const QString abortLine = QStringLiteral("Erro ao transmitir os dados");

    // Four rows for each link, eight in all, so that both frame formats run awaited and paced over
    // TCP and over the pseudo-terminal.
    for (const bool pty : {false, true}) {
        const char* link = pty ? "pty" : "tcp";
        QTest::addRow("%s bcc awaited", link) << pty << QStringList() << awaited << 0 << 0 << QStringList{ack};
        // A paced run reads no answers, so no acknowledgement is asked for in the log.
        QTest::addRow("%s bcc paced", link) << pty << QStringList() << paced << 0 << 0 << QStringList();
        QTest::addRow("%s crc16 awaited", link) << pty << crc << crc + awaited << 0 << 0 << QStringList{ack};
        QTest::addRow("%s crc16 paced", link) << pty << crc << crc + paced << 0 << 0 << QStringList();
    }

    // BCC refusals are not counted; a silence is. Block 1 goes four times.
    QTest::newRow("tcp bcc refusal and silence")
        << false << QStringList{QStringLiteral("--script"), QStringLiteral("ack,nak,none,nak")} << awaited << 0 << 2
        << QStringList{refusal, QStringLiteral("enviando bloco 001 de 7 - Não houve reposta do painel")};
    // The script is used up one answer a frame: the start frame and block 1 are acknowledged,
    // block 2 is refused, and its repeat meets silence. The next try gets through. The simulator
    // counts one refusal, as a silence is not a refusal.
    QTest::newRow("pty crc16 refusal and silence")
        << true << crc + QStringList{QStringLiteral("--script"), QStringLiteral("ack,ack,nak,none")} << crc + awaited
        << 0 << 1 << QStringList{refusal, QStringLiteral("enviando bloco 002 de 7 - Não houve reposta do painel")};
    // A CRC16 refusal is counted: the fourth one of a block aborts.
    QTest::newRow("tcp crc16 refusals abort")
        << false << crc + QStringList{QStringLiteral("--script"), QStringLiteral("ack,nak,nak,nak,nak")}
        << crc + awaited << 1 << -1 << QStringList{refusal, QStringLiteral("[15]"), abortLine};
    // The start frame already goes unanswered, so no block is sent. The time-out of 200 ms keeps
    // the repeated tries short.
    QTest::newRow("pty bcc silent device aborts")
        << true << QStringList{QStringLiteral("--answer"), QStringLiteral("none")}
        << QStringList{QStringLiteral("--wait-answer"), QStringLiteral("--timeout"), QStringLiteral("200")} << 1 << -1
        << QStringList{QStringLiteral("Enviando o frame de inicialização... - Não houve reposta do painel"),
                       abortLine};
    // The device answers to id 9 only, and the sender is given no --dst-id, so its frames are for
    // another device and it hears nothing.
    QTest::newRow("tcp crc16 other device silent")
        << false << crc + QStringList{QStringLiteral("--id"), QStringLiteral("9")}
        << crc + QStringList{QStringLiteral("--wait-answer"), QStringLiteral("--timeout"), QStringLiteral("200")}
        << 1 << -1 << QStringList{abortLine};

    // The simulator gets the class by name and the sender gets it by index, 8 for Medidores. The
    // transfer succeeds only if both mean the same address.
    QTest::newRow("tcp crc16 other addresses")
        << false
        << crc + QStringList{QStringLiteral("--class"), QStringLiteral("Medidores"), QStringLiteral("--group"),
                             QStringLiteral("2"), QStringLiteral("--id"), QStringLiteral("5")}
        << crc + awaited
               + QStringList{QStringLiteral("--dst-class"), QStringLiteral("8"), QStringLiteral("--dst-group"),
                             QStringLiteral("2"), QStringLiteral("--dst-id"), QStringLiteral("5"),
                             QStringLiteral("--src-group"), QStringLiteral("3"), QStringLiteral("--src-id"),
                             QStringLiteral("4")}
        << 0 << 0 << QStringList{ack};
    // The answer comes after 30 ms, later than the pause of 10 ms between frames and well within
    // the time-out of 2000 ms. A sender that took the pause for the limit would fail here.
    QTest::newRow("tcp bcc late answers")
        << false << QStringList{QStringLiteral("--answer-delay"), QStringLiteral("30")} << awaited << 0 << 0
        << QStringList{ack};
    QTest::newRow("tcp bcc time-out and delay 0 act as 1 ms")
        << false << QStringList()
        << QStringList{QStringLiteral("--timeout"), QStringLiteral("0"), QStringLiteral("--delay"), QStringLiteral("0")}
        << 0 << 0 << QStringList();
    // transfer() takes the block size to be 100 whenever --block-size is among the arguments, so a
    // row with another size needs a change there as well.
    QTest::newRow("pty bcc block size 100")
        << true << QStringList{QStringLiteral("--panel"), QStringLiteral("31")}
        << awaited + QStringList{QStringLiteral("--block-size"), QStringLiteral("100"), QStringLiteral("--panel"),
                                 QStringLiteral("31")}
        << 0 << 0 << QStringList{ack};
}

void TestCliDevsim::transfer()
{
    QFETCH(bool, pty);
    QFETCH(QStringList, devsimArgs);
    QFETCH(QStringList, cliArgs);
    QFETCH(int, exitCode);
    QFETCH(int, refused);
    QFETCH(QStringList, outLines);

    // The tag goes into file names and a terminal path, with the spaces replaced.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
    const QString received = m_dir.filePath(tag + QStringLiteral("-received.bin"));
    const QString sent = m_dir.filePath(tag + QStringLiteral("-sent.bin"));
    const QString tty = m_dir.filePath(tag + QStringLiteral("-tty"));

    DevSim sim;
    // For TCP, port 0 leaves the choice to the system. For the pseudo-terminal, the simulator
    // makes a link with a known name, as the terminal's own name is not known beforehand.
    QStringList link = pty ? QStringList{QStringLiteral("--pty"), QStringLiteral("--link"), tty}
                           : QStringList{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")};
    QVERIFY(sim.start(link + devsimArgs + QStringList{QStringLiteral("--once"), QStringLiteral("--out"), received}));

    // The same variable now holds the sender's side of the link. sim.port() has a value only after
    // the start above.
    link = pty ? QStringList{QStringLiteral("--serial"), tty, QStringLiteral("--baud"), QStringLiteral("115200"),
                             QStringLiteral("--rts"), QStringLiteral("1")}
               : QStringList{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(sim.port())};
    // The sender writes the blocks it sends to a file, the reference for what the simulator
    // received.
    const CliRun cli = runCli(link + cliArgs + QStringList{QStringLiteral("--write-image"), sent, DemoHex});

    // Checked first, because the exit code of a crashed process has no meaning.
    QVERIFY(!cli.crashed);
    QCOMPARE(cli.exitCode, exitCode);
    for (const QString& line : outLines)
        QVERIFY2(cli.out.contains(line), qPrintable(line + QStringLiteral(" not in:\n") + cli.out.join(u'\n')));

    // An aborted transfer is judged by its messages alone: no summary may appear, as the device
    // has no whole image. The files are not compared, and the refused column, -1 in such rows, is
    // not used.
    if (exitCode != 0) {
        QCOMPARE(cli.out.last(), QStringLiteral("Erro ao transmitir os dados"));
        QCOMPARE(cli.err.size(), 1);
        QVERIFY(sim.linesStartingWith(QStringLiteral("summary")).isEmpty());
        return;
    }
    QCOMPARE(cli.out.last(), QStringLiteral("Dados transmitidos com sucesso"));
    // A paced run whose blocks outlast their period on the serial line is
    // warned of before the summary.
    QStringList err = cli.err;
    // The warning depends on the timing of the serial line, so it is taken out and not required.
    // Whatever else is on stderr still counts in the check for a single line.
    err.removeIf([](const QString& line) { return line.contains(QStringLiteral("each block holds the serial line")); });
    // One summary line, saying how the outcome is known.
    QCOMPARE(err.size(), 1);
    // The wording follows --wait-answer: only an awaited run may claim that the device
    // acknowledged its blocks; a paced one has no such knowledge.
    QVERIFY2(err.first().endsWith(cliArgs.contains(QStringLiteral("--wait-answer"))
                                          ? QStringLiteral("every block acknowledged by the device")
                                          : QStringLiteral("sent paced, not confirmed by the device")),
             qPrintable(err.first()));
    // --once ends the simulator when the sender has closed the link.
    QVERIFY(sim.waitForExit());
    QCOMPARE(sim.process().exitCode(), 0);

    const QByteArray image = readFile(sent);
    // 512 is the sender's default when the option is not given.
    const int blockSize = cliArgs.contains(QStringLiteral("--block-size")) ? 100 : 512;
    // Otherwise two empty files would pass as an equal image.
    QVERIFY(!image.isEmpty());
    // The numbers come from the sender's file and the line from the simulator, so block count,
    // size and refusals are checked across both programs. The list has one entry, so a second
    // summary fails too.
    QCOMPARE(sim.linesStartingWith(QStringLiteral("summary")),
             QStringList{summaryLine(int(image.size() / blockSize), int(image.size()), refused)});
    QCOMPARE(readFile(received), image);
    QVERIFY(!QFile::exists(tty)); // the simulator cleans up its link
}

// The whole log of a transfer, line by line, as the window shows it: each
// suffix lands on the line it belongs to.
void TestCliDevsim::logLinesMatchTheWindow()
{
    DevSim sim;
    // The start frame takes the first answer and block 1 the second, so the refusal falls on the
    // first try of block 2. With the script used up, the frames that follow are acknowledged.
    QVERIFY(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--once"),
                       QStringLiteral("--script"), QStringLiteral("ack,ack,nak")}));
    const CliRun cli = runCli({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(sim.port()),
                               QStringLiteral("--wait-answer"), QStringLiteral("--timeout"), QStringLiteral("2000"),
                               QStringLiteral("--delay"), QStringLiteral("5"), DemoHex});
    QCOMPARE(cli.exitCode, 0);

    // The preparation and the start frame come first, with the acknowledgement on a line of its
    // own.
    QStringList expected{QStringLiteral("Carregando o arquivo .hex"), QStringLiteral("Calculando o CheckSum"),
                         QStringLiteral("Gerando o arquivo binário"), QStringLiteral("Carregando arquivo"),
                         QStringLiteral("Carregando Bloco 7 de 7"), QStringLiteral("Arquivo carregado com sucesso"),
                         QStringLiteral("Enviando o frame de inicialização..."),
                         QStringLiteral("[06] - Bloco recebido")};
    // The two zeros are fixed text, which is right only while k has one digit.
    for (int k = 1; k <= 7; ++k) {
        expected << QStringLiteral("enviando bloco 00%1 de 7").arg(k);
        // Block 2 takes four lines: sent, refused, sent again, acknowledged. The other blocks take
        // two.
        if (k == 2)
            expected << QStringLiteral("[15] - Falha na transmissão") << QStringLiteral("enviando bloco 002 de 7");
        expected << QStringLiteral("[06] - Bloco recebido");
    }
    expected << QStringLiteral("Dados transmitidos com sucesso");
    // The list is compared whole, so an extra, missing or misplaced line fails, which a search for
    // single lines would not notice.
    QCOMPARE(cli.out, expected);
}

void TestCliDevsim::moreThan255Blocks_data()
{
    // The summaries column lists all summaries the simulator prints, in order.
    QTest::addColumn<QStringList>("devsimArgs");
    QTest::addColumn<QStringList>("summaries");
    // 300 blocks travel as count 44 (300 mod 256): without being told, the
    // device first takes block 44 for the last one, then carries on.
    QTest::newRow("count from the frames")
        << QStringList() << QStringList{summaryLine(44, 44 * 16, 0), summaryLine(300, 300 * 16, 0)};
    // Told the true count, the device does not stop at block 44, so --once cannot end the
    // simulator in the middle of the transfer, and there is one summary.
    QTest::newRow("--blocks 300 --once")
        << QStringList{QStringLiteral("--blocks"), QStringLiteral("300"), QStringLiteral("--once")}
        << QStringList{summaryLine(300, 300 * 16, 0)};
}

void TestCliDevsim::moreThan255Blocks()
{
    QFETCH(QStringList, devsimArgs);
    QFETCH(QStringList, summaries);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
    // 300 * 16 - 5 is 4795 bytes: 299 full blocks and one of 11 bytes, padded to 16. That gives
    // 300 blocks and an image of 4800 bytes.
    const QString hex = writeHex(m_dir.filePath(tag + QStringLiteral(".hex")), sampleImage(300 * 16 - 5));
    const QString received = m_dir.filePath(tag + QStringLiteral("-received.bin"));
    const QString sent = m_dir.filePath(tag + QStringLiteral("-sent.bin"));

    DevSim sim;
    QVERIFY(sim.start(QStringList{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--out"),
                                  received} + devsimArgs));
    const CliRun cli = runCli({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(sim.port()),
                               QStringLiteral("--wait-answer"), QStringLiteral("--timeout"), QStringLiteral("2000"),
                               QStringLiteral("--delay"), QStringLiteral("1"), QStringLiteral("--block-size"),
                               QStringLiteral("16"), QStringLiteral("--write-image"), sent, hex});
    QCOMPARE(cli.exitCode, 0);
    QVERIFY(cli.out.contains(QStringLiteral("enviando bloco 300 de 300")));
    // In the first row the simulator goes on running, so its exit cannot be waited for. This line
    // tells that it has seen the link close.
    QVERIFY(sim.waitForLine(QStringLiteral("sender gone")));
    QCOMPARE(sim.linesStartingWith(QStringLiteral("summary")), summaries);
    // In the first row an image was already complete at block 44; the file must hold all 4800
    // bytes in the end and not those 704.
    QCOMPARE(readFile(received), readFile(sent));
}

// A gateway takes one client at a time and keeps serving after each.
void TestCliDevsim::gatewayServesClientsInTurn()
{
    DevSim sim;
    // Without --once, since the simulator has to outlive its first client.
    QVERIFY(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--protocol"),
                       QStringLiteral("crc16")}));
    const QStringList args{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(sim.port()),
                           QStringLiteral("--protocol"), QStringLiteral("crc16"), QStringLiteral("--wait-answer"),
                           QStringLiteral("--timeout"), QStringLiteral("2000"), QStringLiteral("--delay"),
                           QStringLiteral("1"), DemoHex};
    // Each call returns after its sender has ended, so the two clients come one after the other
    // and do not compete for the connection.
    QCOMPARE(runCli(args).exitCode, 0);
    QCOMPARE(runCli(args).exitCode, 0);
    // The second sender may end before the simulator reports it gone, so the count is tried again
    // until it is 2 or the limit is reached.
    QTRY_COMPARE_WITH_TIMEOUT(sim.linesStartingWith(QStringLiteral("sender gone")).size(), 2, ProcessLimitMs);
    QCOMPARE(sim.linesStartingWith(QStringLiteral("summary")).size(), 2);
    QCOMPARE(sim.linesStartingWith(QStringLiteral("sender connected")).size(), 2);
    // Serving two clients must not end the simulator; only a test for the state can show that, as
    // the lines above would look the same.
    QCOMPARE(sim.process().state(), QProcess::Running);
}

// One simulator as a whole bus: three panels on one TCP port, each updated
// by its own run of the sender with its own firmware. Every device keeps
// its own image; one that fails never answers, and only its run fails.
void TestCliDevsim::busOfThreePanels()
{
    const QString out = m_dir.filePath(QStringLiteral("bus-{address}.bin"));
    DevSim sim;
    QVERIFY(sim.start({QStringLiteral("--tcp"), QStringLiteral(":0"), QStringLiteral("--panel"),
                       QStringLiteral("3,7,0x1F,9"), QStringLiteral("--fail"), QStringLiteral("9"),
                       QStringLiteral("--out"), out, QStringLiteral("--once")}));
    QCOMPARE(sim.linesStartingWith(QStringLiteral("device ")),
             (QStringList{QStringLiteral("device BCC panel 3"), QStringLiteral("device BCC panel 7"),
                          QStringLiteral("device BCC panel 31"), QStringLiteral("device BCC panel 9 never answers")}));

    const auto send = [&](int panel, int imageSize) {
        const QString hex = writeHex(m_dir.filePath(QStringLiteral("bus-%1.hex").arg(panel)),
                                     sampleImage(imageSize).replace(32, 4, QByteArray::number(panel).leftJustified(4)));
        return runCli({QStringLiteral("--tcp"), QStringLiteral(":%1").arg(sim.port()), QStringLiteral("--panel"),
                       QString::number(panel), QStringLiteral("--wait-answer"), QStringLiteral("--timeout"),
                       QStringLiteral("300"), QStringLiteral("--delay"), QStringLiteral("1"),
                       QStringLiteral("--block-size"), QStringLiteral("64"), QStringLiteral("--write-image"),
                       m_dir.filePath(QStringLiteral("bus-sent-%1.bin").arg(panel)), hex});
    };
    const CliRun silent = send(9, 200);
    QCOMPARE(silent.exitCode, 1);
    QVERIFY2(silent.err.last().startsWith(QStringLiteral("velumet-cli: transfer aborted at the start frame")),
             qPrintable(silent.err.last()));
    for (const int panel : {3, 7, 31}) {
        const CliRun cli = send(panel, 300 + 100 * panel);
        QCOMPARE(cli.exitCode, 0);
    }
    // --once: every device that answers has its image, and the sender has gone.
    QVERIFY(sim.waitForExit());
    QCOMPARE(sim.process().exitCode(), 0);

    for (const int panel : {3, 7, 31}) {
        const QByteArray sent = readFile(m_dir.filePath(QStringLiteral("bus-sent-%1.bin").arg(panel)));
        QVERIFY(!sent.isEmpty());
        QCOMPARE(readFile(m_dir.filePath(QStringLiteral("bus-%1.bin").arg(panel))), sent);
        const int blocks = int(sent.size() / 64);
        QCOMPARE(sim.linesStartingWith(QStringLiteral("panel %1: summary").arg(panel)),
                 QStringList{QStringLiteral("panel %1: summary blocks=%2 image=%3 refused=0 vectors=zero")
                                 .arg(panel).arg(blocks).arg(sent.size())});
    }
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("bus-9.bin"))));
    QVERIFY(sim.linesStartingWith(QStringLiteral("panel 9: summary")).isEmpty());
    QCOMPARE(sim.linesStartingWith(QStringLiteral("panel 9: frame start")).size(), 3);   // three tries, no answer
}

// In CRC16 the devices of a bus share class and group and differ by id.
void TestCliDevsim::busOfCrc16Ids()
{
    const QString out = m_dir.filePath(QStringLiteral("crc-{address}.bin"));
    DevSim sim;
    // "4-5" is a range and makes two devices. The class is given in small letters here, and as
    // 0xEA by the sender.
    QVERIFY(sim.start({QStringLiteral("--tcp"), QStringLiteral(":0"), QStringLiteral("--protocol"),
                       QStringLiteral("crc16"), QStringLiteral("--class"), QStringLiteral("medidores"),
                       QStringLiteral("--group"), QStringLiteral("2"), QStringLiteral("--id"), QStringLiteral("4-5"),
                       QStringLiteral("--out"), out}));
    // The ids are updated in reverse order, so the simulator cannot get by with handing images out
    // in the order of its devices.
    for (const int id : {5, 4}) {
        const CliRun cli = runCli({QStringLiteral("--tcp"), QStringLiteral(":%1").arg(sim.port()),
                                   QStringLiteral("--protocol"), QStringLiteral("crc16"), QStringLiteral("--dst-class"),
                                   QStringLiteral("0xEA"), QStringLiteral("--dst-group"), QStringLiteral("2"),
                                   QStringLiteral("--dst-id"), QString::number(id), QStringLiteral("--wait-answer"),
                                   QStringLiteral("--timeout"), QStringLiteral("2000"), QStringLiteral("--delay"),
                                   QStringLiteral("1"), QStringLiteral("--write-image"),
                                   m_dir.filePath(QStringLiteral("crc-sent-%1.bin").arg(id)), DemoHex});
        QCOMPARE(cli.exitCode, 0);
        // Waits for the summary of this very id, so that a transfer taken by the other device
        // fails here and not only when the files are compared.
        QVERIFY(sim.waitForLine(QStringLiteral("id %1: summary").arg(id)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(sim.linesStartingWith(QStringLiteral("sender gone")).size(), 2, ProcessLimitMs);
    // Both devices get the same demo image, so the file names are what tells them apart: each id
    // must have written its own file.
    for (const int id : {4, 5})
        QCOMPARE(readFile(m_dir.filePath(QStringLiteral("crc-%1.bin").arg(id))),
                 readFile(m_dir.filePath(QStringLiteral("crc-sent-%1.bin").arg(id))));
}

// -q keeps the address, the devices and the summaries; -v adds the time and
// a dump of every chunk received and every answer written.
void TestCliDevsim::simulatorVerbosity()
{
    const QStringList cliArgs{QStringLiteral("--wait-answer"), QStringLiteral("--delay"), QStringLiteral("1"),
                              QStringLiteral("--block-size"), QStringLiteral("2048"), DemoHex};
    {
        DevSim sim;
        QVERIFY(sim.start({QStringLiteral("--tcp"), QStringLiteral(":0"), QStringLiteral("-q")}));
        QCOMPARE(runCli(QStringList{QStringLiteral("--tcp"), QStringLiteral(":%1").arg(sim.port())} + cliArgs).exitCode, 0);
        QVERIFY(sim.waitForLine(QStringLiteral("summary ")));
        sim.stop();
        QCOMPARE(sim.outputLines().size(), 3);
        QVERIFY(sim.outputLines().at(0).startsWith(QStringLiteral("listening 127.0.0.1:")));
        QCOMPARE(sim.outputLines().at(1), QStringLiteral("device BCC panel 1"));
        QVERIFY(sim.outputLines().at(2).startsWith(QStringLiteral("summary blocks=2 ")));
    }
    DevSim sim;
    QVERIFY(sim.start({QStringLiteral("--tcp"), QStringLiteral(":0"), QStringLiteral("-v")}));
    QCOMPARE(runCli(QStringList{QStringLiteral("--tcp"), QStringLiteral(":%1").arg(sim.port())} + cliArgs).exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(sim.outputLines().indexOf(QRegularExpression(QStringLiteral("\\[.*\\] summary .*"))) > 0,
                             ProcessLimitMs);
    const QStringList& lines = sim.outputLines();
    const qsizetype start = lines.indexOf(QRegularExpression(QStringLiteral("\\[ *\\d+\\.\\d{3}\\] frame start .*")));   // whole lines
    QVERIFY2(start > 2, qPrintable(lines.join(u'\n')));
    QVERIFY(start + 2 < lines.size());
    // The start frame arrives, is dumped, is reported, and its answer is dumped.
    QVERIFY(lines.at(start - 2).endsWith(QStringLiteral("] received 12 bytes")));
    QVERIFY(lines.at(start - 1).startsWith(QStringLiteral("  0000  01 02 01 AA 00 04 00 02  02 55 03 62")));
    QVERIFY(lines.at(start + 1).endsWith(QStringLiteral("] answered 1 byte")));
    QVERIFY(lines.at(start + 2).startsWith(QStringLiteral("  0000  06 ")));
}

// Stopped by a signal while a sender is connected, the simulator ends as
// asked, with nothing on stderr.
void TestCliDevsim::endsQuietlyOnSignalWithSenderConnected_data()
{
    QTest::addColumn<int>("signalNumber");
    // The constants are cast because the column holds int, and QFETCH needs exactly the type the
    // column was declared with.
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestCliDevsim::endsQuietlyOnSignalWithSenderConnected()
{
    QFETCH(int, signalNumber);
    DevSim sim;
    QVERIFY(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")}));
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, sim.port());
    QVERIFY(sender.waitForConnected(ProcessLimitMs));
    QVERIFY(sim.waitForLine(QStringLiteral("sender connected")));
    QCOMPARE(::kill(pid_t(sim.process().processId()), signalNumber), 0);
    QVERIFY(sim.waitForExit());
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);
    QCOMPARE(sim.errorLines(), QStringList());
}

// QProcess and QTcpSocket need an application object, and QCoreApplication is enough for them, so
// no display is required.
QTEST_GUILESS_MAIN(TestCliDevsim)
#include "tst_cli_devsim.moc"
