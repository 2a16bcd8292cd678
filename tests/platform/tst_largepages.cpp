// Large buffers: every byte of a buffer of any size can be written and read
// back, the kernel's mapping is trimmed to the buffer (a wrong trim would
// unmap a neighbour's memory or leave the buffer short), and a container that
// grows across the large-page threshold keeps its contents.

#include "platform/LargePages.h"

#include <QTest>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

class TstLargePages : public QObject {
    Q_OBJECT
private slots:
    void wholeBufferUsable_data();
    void wholeBufferUsable();
    void containerGrowsAcrossThreshold();
    void populateIsOnlyAHint();
};

void TstLargePages::wholeBufferUsable_data()
{
    QTest::addColumn<qint64>("bytes");
    constexpr qint64 MiB = 1024 * 1024;
    QTest::newRow("small") << qint64(100);
    QTest::newRow("just below the threshold") << qint64(LargePages::LargeThreshold - 1);
    QTest::newRow("the threshold") << qint64(LargePages::LargeThreshold);
    QTest::newRow("one huge page") << 2 * MiB;
    QTest::newRow("one byte past a huge page") << 2 * MiB + 1;
    QTest::newRow("several huge pages") << 7 * MiB + 12345;
}

void TstLargePages::wholeBufferUsable()
{
    QFETCH(qint64, bytes);
    // Two buffers side by side: releasing one must leave the other whole.
    auto* first = static_cast<unsigned char*>(LargePages::allocate(size_t(bytes)));
    auto* second = static_cast<unsigned char*>(LargePages::allocate(size_t(bytes)));
    QVERIFY(first && second);
    for (qint64 i = 0; i < bytes; ++i) {
        first[i] = static_cast<unsigned char>(i * 7);
        second[i] = static_cast<unsigned char>(i * 13);
    }
    LargePages::release(first, size_t(bytes));
    for (qint64 i = 0; i < bytes; ++i) {
        if (second[i] != static_cast<unsigned char>(i * 13))
            QFAIL(qPrintable(QStringLiteral("byte %1 changed").arg(i)));
    }
    LargePages::release(second, size_t(bytes));
}

void TstLargePages::containerGrowsAcrossThreshold()
{
    std::vector<std::uint32_t, LargePageAllocator<std::uint32_t>> values;
    const std::uint32_t count = 3 * 1024 * 1024; // 12 MiB, grown from nothing
    for (std::uint32_t i = 0; i < count; ++i)
        values.push_back(i ^ 0x5A5A5A5Au);
    QCOMPARE(values.size(), size_t(count));
    for (std::uint32_t i = 0; i < count; i += 4093)
        QCOMPARE(values[i], i ^ 0x5A5A5A5Au);
    values.resize(10);
    values.shrink_to_fit();
    QCOMPARE(values.back(), 9u ^ 0x5A5A5A5Au);
}

void TstLargePages::populateIsOnlyAHint()
{
    // Any range, aligned or not, even one smaller than a page, is accepted
    // and leaves the contents as they were.
    std::vector<char> buffer(300 * 1024, 'x');
    LargePages::populateForWriting(buffer.data() + 1, buffer.size() - 2);
    LargePages::populateForWriting(buffer.data() + 10, 100);
    LargePages::populateForWriting(buffer.data(), 0);
    QVERIFY(std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == 'x'; }));
}

QTEST_GUILESS_MAIN(TstLargePages)
#include "tst_largepages.moc"
