// Opening, using and closing the links from the real window: a real TCP
// server on 127.0.0.1 and a real pseudo-terminal pair.

#include "../support/SocatPair.h"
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
        w.BlockCount = blocks;
        w.Blocks = QVector<QByteArray>(blocks + 1);
        for (int k = 1; k <= blocks; ++k)
            w.Blocks[k] = QByteArray(4, char(k));
        w.form()->BtnEnviar->setEnabled(true);
        w.form()->seTimeout->setValue(40);
        w.form()->seDelay->setValue(5);
        (tcp ? w.form()->rdoTCP : w.form()->rdoSerial)->click();
    }

    static void useTcp(TFrmMek& w, quint16 port)
    {
        w.form()->edtRemoteHost->setText("127.0.0.1");
        w.form()->edtRemotePort->setText(QString::number(port));
    }

    // What prepare()'s table of `blocks` blocks puts on the wire, start frame first.
    static QByteArray expectedFrames(int blocks)
    {
        QByteArray frames = OrvaneUtils::CreateFrameBcc(OrvaneUtils::StartData, 1, 0, blocks);
        for (int k = 1; k <= blocks; ++k)
            frames += OrvaneUtils::CreateFrameBcc(QByteArray(4, char(k)), 1, k, blocks);
        return frames;
    }

    static bool fieldsClosed(TFrmMek& w)
    {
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
        QCOMPARE(f->Memo->lines().last(), QStringLiteral("Dados transmitidos com sucesso"));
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
        QTRY_COMPARE_WITH_TIMEOUT(w.engine().state(), State::Idle, 25000);
        QCOMPARE(boxes.texts, QStringList{"Host não está acessível"});
        QVERIFY(w.SocketFailed);
        QVERIFY(w.form()->Memo->lines().isEmpty());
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
        prepare(w, 50, true);
        w.form()->seTimeout->setValue(200);
        useTcp(w, server.serverPort());
        w.form()->BtnEnviar->click();
        QVERIFY(server.waitForNewConnection(10000));
        QTcpSocket* device = server.nextPendingConnection();
        QTRY_VERIFY(w.engine().state() != State::Opening);
        device->close();
        QTRY_VERIFY_WITH_TIMEOUT(fieldsClosed(w), 10000);
        QTRY_COMPARE(w.engine().state(), State::Aborted);
        QVERIFY(!w.form()->Memo->lines().contains("Dados transmitidos com sucesso"));
        QCOMPARE(w.form()->Memo->lines().last(), QStringLiteral("Erro ao transmitir os dados"));
    }

    void serialPortThatDoesNotExist()
    {
        ErrorBoxes boxes;
        TFrmMek w;
        prepare(w, 1, false);
        w.form()->cmbPorta->addItem("/dev/velumet-no-such-port");
        w.form()->cmbPorta->setCurrentIndex(w.form()->cmbPorta->count() - 1);
        w.form()->BtnEnviar->click();
        QCOMPARE(w.engine().state(), State::Idle);
        QVERIFY(boxes.texts.isEmpty());
        QVERIFY(w.form()->Memo->lines().isEmpty());
        QVERIFY(!QFile::exists(iniPath()));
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
        w.form()->cmbPorta->addItem(pty.programEnd());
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

    void settingsUnwritableAtOpenClosesLinkAgain()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        ErrorBoxes boxes;
        TFrmMek w;
        prepare(w, 1, true);
        useTcp(w, server.serverPort());
        removeIni();
        QDir().mkpath(iniPath());
        w.form()->BtnEnviar->click();
        QVERIFY(server.waitForNewConnection(10000));
        QTRY_COMPARE(w.engine().state(), State::Idle);
        QVERIFY(!w.clientSocket().Active());
        QTRY_VERIFY(fieldsClosed(w));
        QVERIFY(w.form()->Memo->lines().isEmpty());
        removeIni();
    }
};

QTEST_MAIN(TestWindowLinks)
#include "tst_window_links.moc"
