// The wire clock and the writes' accounting, on times set by the test.

#include "link/WireClock.h"

#include <QtTest>

using namespace std::chrono_literals;
using Clock = WireClock::Clock;

namespace {

// One character is ten bit times: at 2400 bit/s, 240 characters a second.
constexpr int Baud = 2400;

WireClock::Release::Kind kindOf(const WireClock::Release& r)
{
    return r.kind;
}

} // namespace

class TestWireClock : public QObject {
    Q_OBJECT

private slots:
    // Two writes the driver takes at once: each is over, in order, once its
    // drain has reported and the line has carried it; not a moment sooner.
    void writesAreOverInOrderAfterTheirWireTime()
    {
        WireClock wire;
        wire.start(Baud);
        const Clock::time_point t0 = Clock::now();
        wire.written(120, t0);   // 500 ms on the line
        wire.written(120, t0);   // then 500 ms more
        QVERIFY(!wire.allHanded());
        wire.carry(240, t0);
        QVERIFY(wire.allHanded());
        QCOMPARE(wire.msUntilFree(t0), 1000);
        QCOMPARE(wire.startDrains(), 2);
        QCOMPARE(wire.startDrains(), 0);   // each write is drained once

        // Nothing is over before a drain has reported, whatever the time.
        QCOMPARE(kindOf(wire.release(t0 + 5s)), WireClock::Release::None);

        QVERIFY(wire.drainReported(wire.session()));
        WireClock::Release r = wire.release(t0 + 200ms);
        QCOMPARE(kindOf(r), WireClock::Release::Wait);
        QCOMPARE(r.wait, 300ms);
        r = wire.release(t0 + 500ms);
        QCOMPARE(kindOf(r), WireClock::Release::Over);
        QVERIFY(!r.allOver);
        QCOMPARE(kindOf(wire.release(t0 + 500ms)), WireClock::Release::None);

        QVERIFY(wire.drainReported(wire.session()));
        QCOMPARE(wire.release(t0 + 999ms).wait, 1ms);
        r = wire.release(t0 + 1000ms);
        QCOMPARE(kindOf(r), WireClock::Release::Over);
        QVERIFY(r.allOver);
        QCOMPARE(wire.msUntilFree(t0 + 1000ms), 0);
        // More reports than drains running are not counted.
        QVERIFY(!wire.drainReported(wire.session()));
    }

    // A driver that takes a write in pieces: the line carries each piece from
    // when it was taken, or after the piece before; the write ends on the line
    // with its last byte, and a write of nothing where the bytes before it end.
    void piecesAndEmptyWritesEndWhereTheirBytesEnd()
    {
        WireClock wire;
        wire.start(Baud);
        const Clock::time_point t0 = Clock::now();
        wire.written(240, t0);   // one second on the line
        wire.carry(120, t0);     // half taken
        wire.carry(60, t0 + 100ms);      // the line is still busy: after the first half
        QCOMPARE(wire.lineFreeAt(), t0 + 750ms);
        wire.carry(60, t0 + 2s);         // the line was idle: from now
        QCOMPARE(wire.lineFreeAt(), t0 + 2250ms);
        wire.written(0, t0 + 2100ms);    // nothing, behind bytes still on the line
        QCOMPARE(wire.startDrains(), 2);
        QVERIFY(wire.drainReported(wire.session()));
        QVERIFY(wire.drainReported(wire.session()));
        QCOMPARE(wire.release(t0 + 2s).wait, 250ms);
        QCOMPARE(kindOf(wire.release(t0 + 2250ms)), WireClock::Release::Over);
        const WireClock::Release empty = wire.release(t0 + 2250ms);
        QCOMPARE(kindOf(empty), WireClock::Release::Over);
        QVERIFY(empty.allOver);
    }

    // A write that is still with the port when another is drained keeps the
    // line's accounting open: not all over until it is.
    void allOverOnlyWithNoWriteLeft()
    {
        WireClock wire;
        wire.start(Baud);
        const Clock::time_point t0 = Clock::now();
        wire.written(24, t0);
        wire.carry(24, t0);
        QCOMPARE(wire.startDrains(), 1);
        wire.written(24, t0);   // not taken by the driver yet
        QVERIFY(wire.drainReported(wire.session()));
        const WireClock::Release r = wire.release(t0 + 100ms);
        QCOMPARE(kindOf(r), WireClock::Release::Over);
        QVERIFY(!r.allOver);
    }

    // A drain of a closed or earlier session that reports late changes
    // nothing; a new session starts with the line free.
    void drainsOfAnEarlierSessionAreStale()
    {
        WireClock wire;
        wire.start(Baud);
        const Clock::time_point t0 = Clock::now();
        const std::uint64_t first = wire.session();
        wire.written(240, t0);
        wire.carry(240, t0);
        QCOMPARE(wire.startDrains(), 1);
        wire.stop();
        QVERIFY(!wire.drainReported(first));
        QCOMPARE(kindOf(wire.release(t0 + 5s)), WireClock::Release::None);

        wire.start(Baud);
        QVERIFY(wire.session() != first);
        QVERIFY(!wire.drainReported(first));
        QCOMPARE(wire.msUntilFree(t0), 0);
        QVERIFY(wire.allHanded());
        QCOMPARE(wire.startDrains(), 0);
    }

    // A gateway's line: only the clock, and nothing for a rate not known.
    void lineClockAlone_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<qint64>("freeAfterMs");
        QTest::newRow("2400 bit/s") << 2400 << qint64(999);
        QTest::newRow("115200 bit/s") << 115200 << qint64(20);   // 19.8 ms, rounded up
        QTest::newRow("rate not known") << 0 << qint64(0);
    }
    void lineClockAlone()
    {
        QFETCH(int, baud);
        QFETCH(qint64, freeAfterMs);
        WireClock line;
        line.start(baud);
        const Clock::time_point t0 = Clock::now();
        line.carry(120, t0);
        line.carry(120, t0 + 1ms);   // after the first, the line being busy
        QCOMPARE(line.msUntilFree(t0 + 1ms), freeAfterMs);   // from the last bytes sent
    }
};

QTEST_GUILESS_MAIN(TestWireClock)
#include "tst_WireClock.moc"
