// The bounded drain wait on its own: when drained() comes, with what, and
// when it never does.

#include "link/DrainWait.h"

#include <QtTest>

namespace {

enum class Step {
    Nothing,         // everything has left before begin()
    CheckLater,      // it leaves later, and the owner calls check()
    LeaveUnseen,     // it leaves later, with no check(): the poll must find it
    NeverLeaves,     // the bound passes
    BoundAfresh,     // the bound is counted afresh before it passes
    Cancel,          // the link closes while the wait runs
    Fail,            // nothing to wait on
    FailThenCancel,  // nothing to wait on, and the link closes before the event loop
    NestedCheck,     // the test of "everything has left" itself calls check()
};

QString tooLong(int ms)
{
    return QStringLiteral("not out in %1 ms").arg(ms);
}

} // namespace

Q_DECLARE_METATYPE(Step)

class TestDrainWait : public QObject {
    Q_OBJECT

private slots:
    void drainedComesOnceFromTheEventLoop_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<int>("pollMs");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<int>("count");   // drained() signals
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("reason");

        QTest::newRow("left at once") << Step::Nothing << 0 << 200 << 1 << true << QString();
        QTest::newRow("left by a later check") << Step::CheckLater << 0 << 200 << 1 << true << QString();
        QTest::newRow("left, found by the poll") << Step::LeaveUnseen << 5 << 200 << 1 << true << QString();
        QTest::newRow("bound passes") << Step::NeverLeaves << 5 << 30 << 1 << false << tooLong(30);
        QTest::newRow("bound counted afresh") << Step::BoundAfresh << 0 << 30 << 1 << false << tooLong(45);
        QTest::newRow("cancelled") << Step::Cancel << 5 << 30 << 0 << false << QString();
        QTest::newRow("failed") << Step::Fail << 0 << 30 << 1 << false << QStringLiteral("not open");
        QTest::newRow("failed, then cancelled") << Step::FailThenCancel << 0 << 30 << 0 << false << QString();
        QTest::newRow("check inside the test") << Step::NestedCheck << 0 << 200 << 1 << true << QString();
    }

    void drainedComesOnceFromTheEventLoop()
    {
        QFETCH(Step, step);
        QFETCH(int, pollMs);
        QFETCH(int, limitMs);
        QFETCH(int, count);
        QFETCH(bool, ok);
        QFETCH(QString, reason);

        bool left = step == Step::Nothing || step == Step::NestedCheck;
        DrainWait* self = nullptr;
        bool nested = false;
        DrainWait wait([&] {
            if (step == Step::NestedCheck && !std::exchange(nested, true))
                self->check();
            return left;
        }, tooLong, pollMs);
        self = &wait;
        QSignalSpy drained(&wait, &DrainWait::drained);

        if (step == Step::Fail || step == Step::FailThenCancel)
            wait.fail(QStringLiteral("not open"));
        else
            wait.begin(limitMs);
        QCOMPARE(drained.count(), 0);   // never inside begin() or fail()

        switch (step) {
        case Step::CheckLater:
            QCoreApplication::processEvents();   // the first check finds bytes still out
            QCOMPARE(drained.count(), 0);
            left = true;
            wait.check();
            break;
        case Step::LeaveUnseen:
            QCoreApplication::processEvents();
            left = true;
            break;
        case Step::BoundAfresh:
            wait.setLimit(45);
            break;
        case Step::Cancel:
            left = true;
            wait.cancel();
            break;
        case Step::FailThenCancel:
            wait.cancel();
            break;
        default:
            break;
        }

        if (count > 0) {
            QTRY_COMPARE_WITH_TIMEOUT(drained.count(), 1, 10000);
            QCOMPARE(drained.first().at(0).toBool(), ok);
            QCOMPARE(drained.first().at(1).toString(), reason);
            QVERIFY(!wait.waiting());
        }
        // Neither the bound nor the poll adds anything afterwards.
        left = true;
        wait.check();
        QTest::qWait(limitMs + 50);
        QCOMPARE(drained.count(), count);
    }
};

QTEST_GUILESS_MAIN(TestDrainWait)
#include "tst_DrainWait.moc"
