#pragma once
// Debian's ser2net, started by the test in the foreground with a YAML file of
// its own: each connection a TCP port on 127.0.0.1 (a free one) in front of a
// serial device path. Stopped when the object goes away.
//
//   Ser2Net gateway;
//   const quint16 port = gateway.add(QStringLiteral("telnet(rfc2217),tcp"), device.path());
//   QVERIFY2(gateway.start(), qPrintable(gateway.failure()));

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

class Ser2Net {
public:
    static QString program() { return QStringLiteral("/usr/sbin/ser2net"); }
    static bool installed() { return QFileInfo(program()).isExecutable(); }

    ~Ser2Net() { stop(); }

    // A connection from `accepter` ("tcp", "telnet,tcp", "telnet(rfc2217),tcp")
    // on a free port of 127.0.0.1 to the serial device at `device`, which
    // ser2net opens at `baud` bit/s, 8N1, modem lines ignored; its port.
    quint16 add(const QString& accepter, const QString& device, int baud = 9600)
    {
        const quint16 port = freePort();
        m_ports << port;
        m_yaml += QStringLiteral("connection: &con%1\n"
                                 "  accepter: %2,127.0.0.1,%1\n"
                                 "  connector: serialdev,%3,%4n81,local\n")
                      .arg(QString::number(port), accepter, device, QString::number(baud));
        return port;
    }

    QString yaml() const { return m_yaml; }

    // Starts ser2net and waits until every port listens.
    bool start()
    {
        const QString config = m_dir.filePath(QStringLiteral("ser2net.yaml"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly) || file.write(m_yaml.toUtf8()) < 0) {
            m_failure = QStringLiteral("cannot write ") + config;
            return false;
        }
        file.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // -n -d: in the foreground, its messages to stdout; -u: no lock files.
        m_process.start(program(), {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-u"),
                                    QStringLiteral("-P"), m_dir.filePath(QStringLiteral("ser2net.pid")),
                                    QStringLiteral("-c"), config});
        if (!m_process.waitForStarted(10000)) {
            m_failure = QStringLiteral("ser2net did not start: ") + m_process.errorString();
            return false;
        }
        const bool up = QTest::qWaitFor([this] {
            return m_process.state() != QProcess::Running || allListening();
        }, 10000);
        if (!up || m_process.state() != QProcess::Running) {
            m_failure = QStringLiteral("ser2net did not listen: ") + QString::fromLocal8Bit(m_process.readAll());
            return false;
        }
        return true;
    }
    QString failure() const { return m_failure; }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    static quint16 freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();
    }

    // Each port listed as listening in /proc/net/tcp (local address in hex, state 0A).
    bool allListening() const
    {
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (!table.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = table.readAll();
        for (const quint16 port : m_ports) {
            const QByteArray entry = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0')
                                     + " 00000000:0000 0A";
            if (!text.contains(entry))
                return false;
        }
        return true;
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_yaml;
    QList<quint16> m_ports;
    QString m_failure;
};
