// Why a serial port cannot be opened, as the technician is told: the reason,
// the port, and for a device this user may not use, the group to join on
// Linux. The permission case runs as a user other than root (root may open
// any device): as root, the test runs its own opening again under setpriv.

#include "../support/SocatPair.h"
#include "link/SerialOpenFailure.h"
#include "link/TComPort.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Used twice: permissionNamesTheGroup() puts it on the child's command line, and main() compares
// against it, so this same executable starts as the probe instead of running the tests.
const char* const ProbeArgument = "--open-port";

// The opening as the test's other user runs it: the failure's two texts,
// English first, on stdout.
int openPortProbe(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TComPort port;
    // argv[2] exists because main() calls this only when argc is 3.
    port.setPortName(QString::fromLocal8Bit(argv[2]));
    try {
        port.Open();
    } catch (const ESerialOpenError& e) {
        // The caller splits this output at line breaks and takes the first line as the English
        // text, so describe() must stay on one line; e.text() comes last because it may span
        // several.
        QTextStream(stdout) << e.failure().describe() << '\n' << e.text() << '\n';
        return 0;
    }
    // A successful opening is the failing outcome here: exit code 1 makes the caller's check fail,
    // while 0 means the port was refused with ESerialOpenError.
    QTextStream(stdout) << "opened\n";
    return 1;
}

} // namespace

// Each case provokes a real refusal from TComPort::Open() and compares the exception's reason and
// both texts. The data-driven cases open the port in this process; the permission case reads the
// texts from a child process, since a process running as root would not be refused.
class TestSerialOpenFailure : public QObject {
    Q_OBJECT

private slots:
    void reasonsAndTexts_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("portuguese");
        QTest::newRow("no port") << "" << int(SerialOpenFailure::Reason::NoPortSelected)
                                 << "no serial port selected"
                                 << "Nenhuma porta serial selecionada: escolha a porta em \"Porta Serial\".";
        QTest::newRow("absent") << "ttyVelumetMissing9" << int(SerialOpenFailure::Reason::NotFound)
                                << "cannot open serial port ttyVelumetMissing9: no such device "
                                   "(/dev/ttyVelumetMissing9); is the adapter plugged in?"
                                << "Não foi possível abrir a porta serial ttyVelumetMissing9: a porta não existe "
                                   "(/dev/ttyVelumetMissing9). Verifique se o adaptador está conectado e escolha a "
                                   "porta de novo.";
        // The %1 stays open until the test runs, because the pseudo-terminal's path is known only
        // once the pair exists.
        QTest::newRow("in use") << "in use" << int(SerialOpenFailure::Reason::InUse)
                                << "cannot open serial port %1: it is in use by another program"
                                << "Não foi possível abrir a porta serial %1: a porta está em uso por outro "
                                   "programa. Feche o outro programa e tente de novo.";
    }

    void reasonsAndTexts()
    {
        QFETCH(QString, how);
        QFETCH(int, reason);
        QFETCH(QString, english);
        QFETCH(QString, portuguese);
        SocatPair pair;
        // Declared outside the branch so that the port stays held while the second opening is
        // tried, and after the pair so that it is destroyed before it.
        TComPort holder;
        QString name = how;
        if (how == "in use") {
            // Only this row needs the pair; the other two run without socat.
            if (!pair.ok())
                QSKIP("socat is missing");
            name = pair.programEnd();
            holder.setPortName(name);
            holder.Open();
            english = english.arg(name);
            portuguese = portuguese.arg(name);
        }
        TComPort port;
        port.setPortName(name);
        try {
            port.Open();
            QFAIL("the port opened");
        } catch (const ESerialOpenError& e) {
            QCOMPARE(int(e.failure().reason), reason);
            QCOMPARE(e.failure().describe(), english);
            QCOMPARE(e.text(), portuguese);
        }
        QVERIFY(!port.Active());
    }

    // A device owned by root and the group dialout, mode 0660, opened by a
    // user outside that group.
    void permissionNamesTheGroup()
    {
        SocatPair pair;
        if (!pair.ok())
            QSKIP("socat is missing");
        const group* dialout = ::getgrnam("dialout");
        if (!dialout)
            QSKIP("this system has no group dialout");
        // The link is resolved to the device itself, so port name and device path are the same
        // string, and one argument fills both %1 places in the expected texts.
        const QString device = QFileInfo(pair.programEnd()).canonicalFilePath();
        const QByteArray path = device.toLocal8Bit();

        QStringList command{QCoreApplication::applicationFilePath(), ProbeArgument, device};
        if (::geteuid() == 0) {
            if (QStandardPaths::findExecutable("setpriv").isEmpty())
                QSKIP("setpriv is missing: cannot open the port as another user");
            QVERIFY(::chown(path.constData(), 0, dialout->gr_gid) == 0);
            QVERIFY(::chmod(path.constData(), 0660) == 0);
            // With the node at root:dialout 0660, nobody is neither owner nor group member, and
            // others have no rights. Clearing the supplementary groups matters, as the child would
            // otherwise keep those of root, possibly dialout among them.
            command = QStringList{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"} + command;
        } else if (::access(path.constData(), R_OK | W_OK) == 0) {
            QSKIP("this user may open its own pseudo-terminal; the case needs root to set it up");
        }

        QProcess probe;
        // start() takes the list by reference and so sees it after takeFirst(): as root, setpriv
        // is the program and six arguments remain.
        probe.start(command.takeFirst(), command);
        QVERIFY(probe.waitForFinished(30000));
        const QStringList out = QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QVERIFY2(probe.exitCode() == 0 && out.size() >= 2,
                 qPrintable(out.join('\n') + QString::fromUtf8(probe.readAllStandardError())));
        if (::geteuid() == 0) {
            QCOMPARE(out.at(0), QStringLiteral("cannot open serial port %1: permission denied on %1; on Linux, "
                                               "access belongs to the members of the group dialout, which owns "
                                               "the device: \"sudo usermod -aG dialout $USER\", then log in again")
                                    .arg(device));
            // The Portuguese text has a line break of its own, so the split left it in two
            // entries, joined again here.
            QCOMPARE(out.mid(1).join('\n'),
                     QStringLiteral("Não foi possível abrir a porta serial %1: sem permissão de acesso a %1.\n"
                                    "No Linux, o acesso é dos membros do grupo dialout, dono do dispositivo: "
                                    "\"sudo usermod -aG dialout $USER\", e depois entre de novo na sessão.")
                         .arg(device));
        } else {
            // Without root the node keeps its own owner and group, so only the reason is checked.
            QVERIFY2(out.at(0).contains("permission denied"), qPrintable(out.at(0)));
        }
    }
};

int main(int argc, char** argv)
{
    // Decided before the application object below exists, since the probe creates its own and a
    // process may have only one.
    if (argc == 3 && qstrcmp(argv[1], ProbeArgument) == 0)
        return openPortProbe(argc, argv);
    QCoreApplication app(argc, argv);
    TestSerialOpenFailure test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_serialopenfailure.moc"
