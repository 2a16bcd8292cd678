// Opening, using and closing the links from the real window: a real TCP
// server on 127.0.0.1 and a real pseudo-terminal pair.

#include "../support/SocatPair.h"
#include "../support/TcpReset.h"
#include "WindowFixture.h"
#include "protocol/OrvaneUtils.h"
#include "ui_TFrmMek.h"

#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>


using namespace WindowFixture;
using State = TransferEngine::State;

class TestWindowLinks : public QObject {
    Q_OBJECT

private:
    // A window ready to send a table of `blocks` blocks of 4 bytes, BCC, answers not awaited.
    static void prepare(TFrmMek& w, int blocks, bool tcp)
    {
        // Blocks are numbered from 1 and entry 0 stays empty, hence the extra element. With blocks
        // = 2 the vector has three entries: empty, 01 01 01 01 and 02 02 02 02.
        w.BlockCount = blocks;
        w.Blocks = QVector<QByteArray>(blocks + 1);
        for (int k = 1; k <= blocks; ++k)
            w.Blocks[k] = QByteArray(4, char(k));
        // The button is normally enabled by a finished load. No file is loaded here, so it is
        // enabled by hand.
        w.form()->BtnEnviar->setEnabled(true);
        // Small values keep the transfers short. Tests that need a transfer to last raise the
        // timeout after calling prepare.
        w.form()->seTimeout->setValue(40);
        w.form()->seDelay->setValue(5);
        (tcp ? w.form()->rdoTCP : w.form()->rdoSerial)->click();
    }

    // A TCP transfer of 5 blocks whose answers are awaited (for ten minutes
    // each), started and waiting for the first one; the gateway's side of the
    // connection, or nothing when it did not get so far.
    static QTcpSocket* startAwaitedTransfer(TFrmMek& w, QTcpServer& server)
    {
        prepare(w, 5, true);
        w.form()->chkWaitReturn->setChecked(true);
        w.form()->seTimeout->setValue(600000);
        useTcp(w, server.serverPort());
        w.form()->BtnEnviar->click();
        if (!server.waitForNewConnection(10000))
            return nullptr;
        QTcpSocket* device = server.nextPendingConnection();
        const bool awaiting = QTest::qWaitFor([&] { return w.engine().state() == State::AwaitingAnswer; }, 5000);
        return awaiting ? device : nullptr;
    }

    static void useTcp(TFrmMek& w, quint16 port)
    {
        w.form()->edtRemoteHost->setText("127.0.0.1");
        w.form()->edtRemotePort->setText(QString::number(port));
    }

    // What prepare()'s table of `blocks` blocks puts on the wire, start frame first.
    static QByteArray expectedFrames(int blocks)
    {
        // The start frame takes block number 0 and the data frames take 1 to blocks, while the
        // total is the same in each. For two blocks that makes three frames.
        QByteArray frames = OrvaneUtils::CreateFrameBcc(OrvaneUtils::StartData, 1, 0, blocks);
        for (int k = 1; k <= blocks; ++k)
            frames += OrvaneUtils::CreateFrameBcc(QByteArray(4, char(k)), 1, k, blocks);
        return frames;
    }

    static bool fieldsClosed(TFrmMek& w)
    {
        // Red on the status panel means closed, and the successful open shows green. The colour
        // and the fields are tested together because a link that closed halfway could restore one
        // without the other.
        auto* f = w.form();
        return f->pnlStatusSerial->palette().color(QPalette::Window) == QColor(255, 0, 0)
            && f->btnProcurarArq->isEnabled() && f->seTimeout->isEnabled() && f->seDelay->isEnabled()
            && f->BtnEnviar->isEnabled() && f->rdoSerial->isEnabled() && f->rdoTCP->isEnabled();
    }

private slots:
    void init() { removeIni(); }
    void cleanupTestCase() { removeIni(); }

    void tcpTransferOpensSavesAndCloses()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        ErrorBoxes boxes;
        TFrmMek w;
        prepare(w, 2, true);
        useTcp(w, server.serverPort());

        w.form()->BtnEnviar->click();
        w.form()->BtnEnviar->click(); // a second click during the wait is ignored
        QVERIFY(server.waitForNewConnection(10000));
        QTcpSocket* device = server.nextPendingConnection();
        QVERIFY(!server.hasPendingConnections());

        QTRY_VERIFY(w.engine().state() == State::Pacing || w.engine().state() == State::Delaying);
        auto* f = w.form();
        QCOMPARE(f->pnlStatusSerial->palette().color(QPalette::Window), QColor(0, 255, 0));
        QVERIFY(!f->edtRemoteHost->isEnabled());
        QVERIFY(!f->edtRemotePort->isEnabled());
        QVERIFY(!f->rdoSerial->isEnabled());
        QVERIFY(!f->BtnEnviar->isEnabled());
        QVERIFY(!f->btnProcurarArq->isEnabled());
        QCOMPARE(savedValue("Comunicacao", "IP"), QStringLiteral("127.0.0.1"));
        QCOMPARE(savedValue("Comunicacao", "PortaRede"), QString::number(server.serverPort()));
        QCOMPARE(savedValue("Comunicacao", "TipoCom"), QStringLiteral("TCP"));

        QTRY_COMPARE_WITH_TIMEOUT(w.engine().state(), State::Finished, 10000);
        QTRY_VERIFY(fieldsClosed(w));
        QByteArray received;
        QTRY_VERIFY_WITH_TIMEOUT((received += device->readAll(), device->state() != QAbstractSocket::ConnectedState
                                  || received.size() >= 12 + 2 * 14), 10000);
        received += device->readAll();
        const QByteArray expected = expectedFrames(2);
        QCOMPARE(received.toHex(' '), expected.toHex(' '));
        const QStringList lines = f->Memo->lines();
        QCOMPARE(lines.mid(lines.size() - 2),
                 QStringList({QStringLiteral("Dados transmitidos com sucesso"), PacedNotConfirmed}));
        QVERIFY(boxes.texts.isEmpty());
    }

    void tcpRefusedShowsOneBoxAndSaves()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 closedPort = probe.serverPort();
        probe.close();

        ErrorBoxes boxes;
        TFrmMek w;
        prepare(w, 1, true);
        w.form()->edtRemoteHost->setText("127.0.0.1");
        w.form()->edtRemotePort->setText(QString::number(closedPort));
        w.form()->BtnEnviar->click();
        // While the connection is tried, the status bar says where to.
        const QString address = "127.0.0.1:" + QString::number(closedPort);
        if (w.engine().state() == State::Opening)
            QCOMPARE(w.form()->StatusBar->currentMessage(), "Conectando a " + address + "…");
        QTRY_COMPARE_WITH_TIMEOUT(w.engine().state(), State::Idle, 25000);
        QCOMPARE(boxes.texts, QStringList{"Host não está acessível: " + address});
        QCOMPARE(w.form()->Memo->lines(),
                 QStringList{"Não foi possível conectar a " + address
                             + ": a conexão foi recusada (nenhum serviço atende nessa porta)"});
        QVERIFY(w.form()->StatusBar->currentMessage().isEmpty());
        QCOMPARE(savedValue("Comunicacao", "PortaRede"), QString::number(closedPort));
        QVERIFY(fieldsClosed(w));

        // A second attempt waits for its own connect again.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        w.form()->edtRemotePort->setText(QString::number(server.serverPort()));
        w.form()->BtnEnviar->click();
        QVERIFY(server.waitForNewConnection(10000));
        QTRY_VERIFY(w.engine().state() != State::Opening);
        QVERIFY(w.engine().state() != State::Idle);
        QCOMPARE(boxes.texts.size(), 1);
    }

    void tcpPortNotANumber()
    {
        ErrorBoxes boxes;
        TFrmMek w;
        prepare(w, 1, true);
        // The third character is the letter o. The state is compared straight after the click with
        // no waiting, so the refusal must happen inside the click itself.
        w.form()->edtRemotePort->setText("21o1");
        w.form()->BtnEnviar->click();
        QCOMPARE(w.engine().state(), State::Idle);
        QVERIFY(boxes.texts.isEmpty());
        QVERIFY(!QFile::exists(iniPath()));
        QVERIFY(w.form()->Memo->lines().isEmpty());
    }

    void tcpPeerClosingReturnsWindowToClosed()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        ErrorBoxes boxes;
        TFrmMek w;
        // Fifty blocks and a longer timeout keep the transfer going long enough for the peer to
        // close in the middle of it.
        prepare(w, 50, true);
        w.form()->seTimeout->setValue(200);
        useTcp(w, server.serverPort());
        w.form()->BtnEnviar->click();
        QVERIFY(server.waitForNewConnection(10000));
        QTcpSocket* device = server.nextPendingConnection();
        QTRY_VERIFY(w.engine().state() != State::Opening);
        // The close comes after Opening has ended, so it strikes a running transfer and not the
        // connection attempt. That is why the end state is Aborted.
        device->close();
        QTRY_VERIFY_WITH_TIMEOUT(fieldsClosed(w), 10000);
        QTRY_COMPARE(w.engine().state(), State::Aborted);
        QVERIFY(!w.form()->Memo->lines().contains("Dados transmitidos com sucesso"));
        QCOMPARE(w.form()->Memo->lines().last(), QStringLiteral("Erro ao transmitir os dados"));
    }

    // A serial port that cannot be opened: one error box naming the port and
    // the reason; the transfer does not start and nothing is saved or logged.
    void serialPortThatCannotBeOpened_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("box");   // how the box begins
        QTest::newRow("none selected") << "none" << "Nenhuma porta serial selecionada: escolha a porta em \"Porta Serial\".";
        QTest::newRow("absent") << "absent"
                                << "Não foi possível abrir a porta serial /dev/velumet-no-such-port: a porta não existe";
        // The name of the pseudo-terminal is known only at run time, so %1 is filled in by the
        // test. The other two rows have fixed texts.
        QTest::newRow("in use") << "in use" << "Não foi possível abrir a porta serial %1: a porta está em uso por outro programa";
    }

    void serialPortThatCannotBeOpened()
    {
        QFETCH(QString, how);
        QFETCH(QString, box);
        SocatPair pty;
        TComPort holder;
        QString port = QStringLiteral("/dev/velumet-no-such-port");
        if (how == "in use") {
            if (!pty.ok())
                QSKIP("socat is missing");
            port = pty.programEnd();
            holder.setPortName(port);
            holder.Open();   // another user of the port holds it
            box = box.arg(port);
        }

        ErrorBoxes boxes;
        TFrmMek w;
        prepare(w, 1, false);
        if (how == "none") {
            w.form()->cmbPorta->setCurrentIndex(-1);
        } else {
            w.form()->cmbPorta->addItem(port, port);
            w.form()->cmbPorta->setCurrentIndex(w.form()->cmbPorta->count() - 1);
        }
        w.form()->BtnEnviar->click();
        QCOMPARE(w.engine().state(), State::Idle);
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts.first().startsWith(box), qPrintable(boxes.texts.first()));
        QVERIFY(w.form()->Memo->lines().isEmpty());
        QVERIFY(!QFile::exists(iniPath()));
        QVERIFY(fieldsClosed(w));
    }

    // The gateway ends the connection under a transfer: a reset is the link
    // failing ("Host não está acessível", once); a clean close is not. The
    // transfer ends either way.
    void tcpGatewayEndingConnection_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::newRow("clean close") << false;
        QTest::newRow("reset") << true;
    }

    void tcpGatewayEndingConnection()
    {
        QFETCH(bool, reset);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        ErrorBoxes boxes;
        TFrmMek w;
        QTcpSocket* device = startAwaitedTransfer(w, server);
        QVERIFY(device);
        // The gateway has taken the start frame; nothing else is on its way.
        const int startFrame = int(OrvaneUtils::CreateFrameBcc(OrvaneUtils::StartData, 1, 0, 5).size());
        QByteArray atDevice;
        QTRY_VERIFY_WITH_TIMEOUT((atDevice += device->readAll()).size() >= startFrame, 10000);
        if (reset) {
            QVERIFY(ResetOnClose(*device));
        }
        device->abort();
        QTRY_COMPARE_WITH_TIMEOUT(w.engine().state(), State::Aborted, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(fieldsClosed(w), 10000);
        QTest::qWait(200);   // a second box would come now
        QCOMPARE(boxes.texts, reset ? QStringList{"Host não está acessível"} : QStringList{});
        QCOMPARE(w.form()->Memo->lines().last(), QStringLiteral("Erro ao transmitir os dados"));
    }

    void serialTransferClosesPortAfterSuccess()
    {
        SocatPair pty;
        if (!pty.ok())
            QSKIP("socat is not available");
        QSerialPort device;
        device.setPortName(pty.deviceEnd());
        QVERIFY(device.open(QIODevice::ReadWrite));

        ErrorBoxes boxes;
        TFrmMek w;
        prepare(w, 2, false);
        w.form()->seRTS->setValue(1);
        w.form()->cmbPorta->addItem(pty.programEnd(), pty.programEnd());
        w.form()->cmbPorta->setCurrentIndex(w.form()->cmbPorta->count() - 1);
        w.form()->cmbTaxa->setCurrentIndex(w.form()->cmbTaxa->findText("115200"));
        QCOMPARE(w.comPort().PortName(), pty.programEnd());

        QSignalSpy closed(&w.comPort(), &TComPort::OnDeactivate);
        w.form()->BtnEnviar->click();
        QVERIFY(w.comPort().Active());
        QVERIFY(!w.form()->rdoTCP->isEnabled());
        QVERIFY(!w.form()->cmbPorta->isEnabled());
        QCOMPARE(savedValue("Comunicacao", "PortaSerial"), pty.programEnd());
        QCOMPARE(savedValue("Comunicacao", "BaudRate"), QStringLiteral("115200"));

        QTRY_COMPARE_WITH_TIMEOUT(w.engine().state(), State::Finished, 10000);
        // Success leaves the port open for the close timer, which closes it.
        QVERIFY(w.closeTimer().enabled());
        QVERIFY(closed.isEmpty());
        QVERIFY(closed.wait(5000));
        QVERIFY(!w.closeTimer().enabled());
        QTRY_VERIFY(fieldsClosed(w));

        const QByteArray expected = expectedFrames(2);
        QByteArray received;
        QTRY_VERIFY_WITH_TIMEOUT((received += device.readAll(), received.size() >= expected.size()), 10000);
        QCOMPARE(received.toHex(' '), expected.toHex(' '));
        QVERIFY(boxes.texts.isEmpty());
    }

    // "Sair" during a transfer asks first: holding back leaves the transfer
    // running; going ahead stops it (the log says so) and the window closes.
    void closingDuringATransferAsksFirst_data()
    {
        QTest::addColumn<bool>("goAhead");
        QTest::newRow("continue") << false;
        QTest::newRow("stop and leave") << true;
    }

    void closingDuringATransferAsksFirst()
    {
        QFETCH(bool, goAhead);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        ErrorBoxes boxes;
        TFrmMek w;
        w.show();
        QVERIFY(startAwaitedTransfer(w, server));

        QuestionBoxes questions(goAhead);
        w.form()->mnuSair->trigger();
        QCOMPARE(questions.texts.size(), 1);
        QVERIFY2(questions.texts.first().contains("firmware incompleto"), qPrintable(questions.texts.first()));
        if (!goAhead) {
            QVERIFY(w.isVisible());
            QCOMPARE(w.engine().state(), State::AwaitingAnswer);
            QVERIFY(w.clientSocket().Active());
            return;
        }
        QVERIFY(!w.isVisible());
        QVERIFY(!w.engine().busy());
        QVERIFY(!w.clientSocket().Active());
        QCOMPARE(w.form()->Memo->lines().last(), QStringLiteral("Erro ao transmitir os dados"));
        QVERIFY(!w.form()->Memo->lines().contains("Dados transmitidos com sucesso"));
    }

    // Without a transfer, "Sair" closes at once.
    void closingWithoutATransferAsksNothing()
    {
        QuestionBoxes questions(false);
        TFrmMek w;
        w.show();
        w.form()->mnuSair->trigger();
        QVERIFY(!w.isVisible());
        QVERIFY(questions.texts.isEmpty());
    }

    void settingsUnwritableAtOpenClosesLinkAgain()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        ErrorBoxes boxes;
        TFrmMek w;
        prepare(w, 1, true);
        useTcp(w, server.serverPort());
        removeIni();
        QDir().mkpath(iniPath());       // neither beside the program
        QDir().mkpath(userIniPath());   // nor in the user's folder
        w.form()->BtnEnviar->click();
        QVERIFY(server.waitForNewConnection(10000));
        QTRY_COMPARE(w.engine().state(), State::Idle);
        QVERIFY(!w.clientSocket().Active());
        QTRY_VERIFY(fieldsClosed(w));
        const QStringList log = w.form()->Memo->lines();
        QCOMPARE(log.size(), 1);
        QVERIFY2(log[0].startsWith("Não foi possível gravar as configurações em "), qPrintable(log[0]));
        removeIni();
    }
};

QTEST_MAIN(TestWindowLinks)
#include "tst_window_links.moc"
