#include "platform/ToolkitTimer.h"

#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <climits>
#include <vector>

// The rules are checked by the order of events, never by clock readings: Qt
// fires due timers in the order of their due times, however late the event
// loop gets to them, so the order below holds on a loaded machine too.
class TstToolkitTimer : public QObject {
    Q_OBJECT

private slots:
    void changeWhileRunning_data();
    void changeWhileRunning();
    void firesRepeatedlyUntilDisabled();
    void neverFiresWithoutPositiveInterval_data();
    void neverFiresWithoutPositiveInterval();
    void neverFiresBeforeItsDeadline_data();
    void neverFiresBeforeItsDeadline();
};

void TstToolkitTimer::changeWhileRunning_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("order");

    const QStringList kept{"change", "timer", "reference"};
    const QStringList restarted{"change", "reference", "timer"};
    QTest::newRow("enabling a running timer keeps its period") << "enable" << kept;
    QTest::newRow("the same interval keeps its period") << "same interval" << kept;
    QTest::newRow("another interval restarts the period") << "other interval" << restarted;
    QTest::newRow("disabling and enabling restarts the period") << "disable and enable" << restarted;
}

// The timer runs with 400 ms. Halfway through its period a step applies the
// change and starts a 300 ms reference. A kept period ends at 400 ms, before
// the reference (500 ms); a restarted one at 600 ms or later, after it.
void TstToolkitTimer::changeWhileRunning() {
    QFETCH(QString, change);
    QFETCH(QStringList, order);

    ToolkitTimer timer(400);
    QStringList events;
    QTimer reference;
    reference.setTimerType(Qt::PreciseTimer);
    reference.setSingleShot(true);
    connect(&reference, &QTimer::timeout, this, [&] { events << "reference"; });
    connect(&timer, &ToolkitTimer::OnTimer, this, [&] { events << "timer"; });

    QTimer step;
    step.setTimerType(Qt::PreciseTimer);
    step.setSingleShot(true);
    connect(&step, &QTimer::timeout, this, [&] {
        events << "change";
        if (change == "enable") {
            timer.setEnabled(true);
        } else if (change == "same interval") {
            timer.setInterval(400);
        } else if (change == "other interval") {
            timer.setInterval(401);
        } else {
            timer.setEnabled(false);
            timer.setEnabled(true);
        }
        reference.start(300);
    });

    timer.setEnabled(true);
    step.start(200);
    QTRY_VERIFY_WITH_TIMEOUT(events.size() >= 3, 30000);
    timer.setEnabled(false);
    QCOMPARE(events.mid(0, 3), order);
}

void TstToolkitTimer::firesRepeatedlyUntilDisabled() {
    ToolkitTimer timer(10);
    QSignalSpy spy(&timer, &ToolkitTimer::OnTimer);
    QVERIFY(!timer.enabled());
    QVERIFY(!spy.wait(100));  // a new timer waits to be enabled

    timer.setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 3, 30000);

    timer.setEnabled(false);
    const auto fired = spy.count();
    QVERIFY(!spy.wait(300));
    QCOMPARE(spy.count(), fired);
    QVERIFY(!timer.innerTimer().isActive());
}

void TstToolkitTimer::neverFiresWithoutPositiveInterval_data() {
    QTest::addColumn<int>("interval");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -5;
    QTest::newRow("most negative") << INT_MIN;
}

// Enabled with such an interval the timer stays quiet; set on a running timer
// it stops it, and a positive interval later lets the still enabled timer run.
void TstToolkitTimer::neverFiresWithoutPositiveInterval() {
    QFETCH(int, interval);

    ToolkitTimer idle(interval);
    QSignalSpy idleSpy(&idle, &ToolkitTimer::OnTimer);
    idle.setEnabled(true);
    QVERIFY(idle.enabled());
    QVERIFY(!idleSpy.wait(400));
    QVERIFY(!idle.innerTimer().isActive());

    ToolkitTimer running(10);
    QSignalSpy spy(&running, &ToolkitTimer::OnTimer);
    running.setEnabled(true);
    QVERIFY(spy.wait(30000));
    running.setInterval(interval);
    spy.clear();
    QVERIFY(!spy.wait(400));
    QVERIFY(running.enabled());
    running.setInterval(10);
    QVERIFY(spy.wait(30000));
}

void TstToolkitTimer::neverFiresBeforeItsDeadline_data() {
    QTest::addColumn<int>("interval");
    QTest::newRow("1 ms") << 1;
    QTest::newRow("2 ms") << 2;
    QTest::newRow("7 ms") << 7;
}

// A period must never end before its deadline: tick k comes k periods or
// more after the enable (more when the machine held the thread, never less).
// A lower bound on the clock holds however loaded the machine is.
void TstToolkitTimer::neverFiresBeforeItsDeadline() {
    using Clock = std::chrono::steady_clock;
    QFETCH(int, interval);

    ToolkitTimer timer(interval);
    std::vector<Clock::duration> ticks;
    Clock::time_point enabledAt;
    connect(&timer, &ToolkitTimer::OnTimer, this, [&] { ticks.push_back(Clock::now() - enabledAt); });
    enabledAt = Clock::now();
    timer.setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 30, 30000);
    timer.setEnabled(false);
    for (size_t k = 0; k < ticks.size(); ++k)
        QVERIFY2(ticks[k] >= std::chrono::milliseconds(interval) * (k + 1),
                 qPrintable(QStringLiteral("tick %1 early").arg(k + 1)));
}

QTEST_GUILESS_MAIN(TstToolkitTimer)
#include "tst_toolkittimer.moc"
