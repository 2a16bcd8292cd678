// --list-ports as a technician runs it to find the adapter: the ports the
// system reports, and a row for each path named after it - a socat
// pseudo-terminal (which the system does not report as a port, yet opens as
// one) and a path that leads nowhere.

#include "ToolProcess.h"
#include "../support/SocatPair.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <QtTest>

using namespace tools_test;

namespace {

struct Listing {
    int exitCode = -1;
    QStringList lines;
    QString err;
};

Listing listPorts(const QString& program, const QStringList& asked)
{
    QProcess p;
    p.start(program, QStringList{QStringLiteral("--list-ports")} + asked);
    Listing l;
    if (!p.waitForFinished(ProcessLimitMs))
        return l;
    l.exitCode = p.exitCode();
    l.lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    l.err = QString::fromUtf8(p.readAllStandardError());
    return l;
}

// The row that starts with `port`, its columns split at two spaces or more.
QStringList rowOf(const QStringList& lines, const QString& port)
{
    static const QRegularExpression gap(QStringLiteral(" {2,}"));
    for (const QString& line : lines) {
        const QStringList cells = line.split(gap);
        if (cells.first() == port)
            return cells;
    }
    return {};
}

} // namespace

class TestListPorts : public QObject {
    Q_OBJECT
private slots:
    void pseudoTerminalAndNothing_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("velumet-cli") << QStringLiteral(VELUMET_CLI);
        QTest::newRow("velumet-fleet") << QStringLiteral(VELUMET_FLEET);
    }

    void pseudoTerminalAndNothing()
    {
        QFETCH(QString, program);
        SocatPair pair;
        QVERIFY(pair.ok());
        QTemporaryDir dir;
        const QString nothing = dir.filePath(QStringLiteral("ttyGone"));
        const Listing l = listPorts(program, {pair.programEnd(), nothing});
        QCOMPARE(l.exitCode, 0);
        QVERIFY2(l.err.isEmpty(), qPrintable(l.err));
        const QString text = l.lines.join(u'\n');

        const QStringList pty = rowOf(l.lines, pair.programEnd());
        QCOMPARE(pty.size(), 5);
        QCOMPARE(pty.at(1), QStringLiteral("pseudo-terminal at ") + QFileInfo(pair.programEnd()).canonicalFilePath());
        QCOMPARE(pty.mid(2), QStringList({QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-")}));

        const QStringList none = rowOf(l.lines, nothing);
        QCOMPARE(none.size(), 5);
        QCOMPARE(none.at(1), QStringLiteral("absent: no such port or file"));

        // Above them, what the system reports, each by the name --serial takes.
        const QList<QSerialPortInfo> reported = QSerialPortInfo::availablePorts();
        if (reported.isEmpty()) {
            QVERIFY2(l.lines.first().startsWith(QStringLiteral("The system reports no serial port")), qPrintable(text));
            QCOMPARE(l.lines.size(), 4);
        } else {
            QVERIFY2(l.lines.first().startsWith(QStringLiteral("PORT ")), qPrintable(text));
            QCOMPARE(l.lines.size(), 1 + reported.size() + 2);
            for (const QSerialPortInfo& info : reported) {
                const QStringList row = rowOf(l.lines, info.portName());
                QVERIFY2(row.size() == 5, qPrintable(text));
                if (info.hasVendorIdentifier())
                    QCOMPARE(row.at(2), QStringLiteral("%1:%2").arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                                            .arg(info.productIdentifier(), 4, 16, QLatin1Char('0')));
            }
        }
        QVERIFY2(l.lines.at(l.lines.size() - 2).startsWith(pair.programEnd()), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestListPorts)
#include "tst_listports.moc"
