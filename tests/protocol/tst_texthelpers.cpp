// Hexadecimal text helpers and the dates shown in the About box.

#include "protocol/Errors.h"
#include "protocol/OrvaneUtils.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>

using namespace OrvaneUtils;
using namespace Qt::StringLiterals;

namespace {

// A locale whose short date format is exactly the given one, if the system knows one.
std::optional<QLocale> localeWithShortDate(const QString& format)
{
    // Searches every locale Qt knows and returns the first match. Language and region do not
    // matter to the caller, only that the format string is identical.
    const auto all = QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript,
                                              QLocale::AnyTerritory);
    for (const QLocale& locale : all) {
        if (locale.dateFormat(QLocale::ShortFormat) == format)
            return locale;
    }
    return std::nullopt;
}

} // namespace

// The helpers are checked against literal rows, except for the file dates, which depend on the
// default locale and on real files.
class TstTextHelpers : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, also after a failure or a
    // skip. It undoes the locale set in fileDate, which would otherwise stay in force for the
    // tests that follow.
    void cleanup() { QLocale::setDefault(QLocale::system()); }

    void hexToInt_data();
    void hexToInt();
    void hexToIntRejects_data();
    void hexToIntRejects();

    void swapHexBytes_data();
    void swapHexBytes();

    void padDate_data();
    void padDate();

    void fileDate_data();
    void fileDate();
    void fileDateOfMissingFile();
    void exeFileDate();
};

void TstTextHelpers::hexToInt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint64>("value");

    // Empty text counts as 0 and is not an error.
    QTest::newRow("empty") << QString() << quint64(0);
    QTest::newRow("upper case") << u"1A2B"_s << quint64(0x1A2B);
    QTest::newRow("lower case") << u"1a2b"_s << quint64(0x1A2B);
    QTest::newRow("mixed case") << u"aBcDeF"_s << quint64(0xABCDEF);
    QTest::newRow("8 digits") << u"EDCBA988"_s << quint64(0xEDCBA988);
    // A 32-bit signed step in between would extend the sign and give sixteen F digits instead of
    // eight.
    QTest::newRow("8 digits, all ones") << u"FFFFFFFF"_s << quint64(0xFFFFFFFF);
    QTest::newRow("leading zeros") << u"00000012"_s << quint64(0x12);
    QTest::newRow("16 digits") << u"FFFFFFFFFFFFFFFF"_s << quint64(0xFFFFFFFFFFFFFFFF);
}

void TstTextHelpers::hexToInt()
{
    QFETCH(QString, text);
    QFETCH(quint64, value);
    // The cast makes the comparison one of bit patterns in the type of the column.
    QCOMPARE(quint64(HexToInt(text)), value);
}

// Only the plain digits and the letters A to F count. The full-width digit is a digit to Unicode,
// so a check by character class would let it through.
void TstTextHelpers::hexToIntRejects_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("letter past F") << u"1G"_s;
    QTest::newRow("inner space") << u"12 34"_s;
    QTest::newRow("trailing line break") << u"12\r"_s;
    QTest::newRow("0x prefix") << u"0x1A"_s;
    QTest::newRow("minus sign") << u"-1"_s;
    QTest::newRow("full-width digit") << u"\uFF11"_s;
    QTest::newRow("accented letter") << u"\u00C9"_s;
}

void TstTextHelpers::hexToIntRejects()
{
    QFETCH(QString, text);
    try {
        HexToInt(text);
        // Reached only if nothing was thrown. An exception of another type is not caught here and
        // leaves the test function.
        QFAIL("no error raised");
    } catch (const EConvertError& error) {
        QCOMPARE(error.text(), u"No Hex-Number"_s);
    }
}

// The text is cut into pairs and the pairs are put in reverse order. An odd length first gets a
// leading zero: ABC becomes 0ABC, then BC0A.
void TstTextHelpers::swapHexBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("swapped");

    QTest::newRow("four groups") << u"1A2B3C4D"_s << u"4D3C2B1A"_s;
    QTest::newRow("odd length") << u"ABC"_s << u"BC0A"_s;
    QTest::newRow("one digit") << u"7"_s << u"07"_s;
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("case kept") << u"ab12"_s << u"12ab"_s;
    QTest::newRow("digits not checked") << u"zz11"_s << u"11zz"_s;
}

void TstTextHelpers::swapHexBytes()
{
    QFETCH(QString, text);
    QFETCH(QString, swapped);
    QCOMPARE(SwapHexBytes(text), swapped);
}

// The rows fit two position tests made in order. A slash as second character puts a zero in front;
// then a slash as fifth character puts one before the month. So 1/5/2009 becomes 01/5/2009 and
// then 01/05/2009. 1/5 stops at 01/5, which has no fifth character.
void TstTextHelpers::padDate_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("padded");

    QTest::newRow("day and month") << u"1/5/2009"_s << u"01/05/2009"_s;
    QTest::newRow("month only") << u"12/5/2009"_s << u"12/05/2009"_s;
    QTest::newRow("day only") << u"1/12/2009"_s << u"01/12/2009"_s;
    QTest::newRow("already padded") << u"30/04/2007"_s << u"30/04/2007"_s;
    QTest::newRow("two-digit year") << u"3/7/09"_s << u"03/07/09"_s;
    QTest::newRow("other separator") << u"1.5.2009"_s << u"1.5.2009"_s;
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("too short for the month test") << u"1/5"_s << u"01/5"_s;
    QTest::newRow("one character") << u"1"_s << u"1"_s;
}

void TstTextHelpers::padDate()
{
    QFETCH(QString, date);
    QFETCH(QString, padded);
    QCOMPARE(PadDate(date), padded);
}

void TstTextHelpers::fileDate_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("shown");   // as the About box shows it, after PadDate

    // This format gives 3/7/2009 and needs both zeros; the next one is already padded and must
    // pass through unchanged.
    QTest::newRow("d/M/yyyy") << u"d/M/yyyy"_s << u"03/07/2009"_s;
    QTest::newRow("dd/MM/yyyy") << u"dd/MM/yyyy"_s << u"03/07/2009"_s;
}

void TstTextHelpers::fileDate()
{
    QFETCH(QString, format);
    QFETCH(QString, shown);

    const std::optional<QLocale> locale = localeWithShortDate(format);
    if (!locale)
        QSKIP("no locale with this short date format");
    // Must come before the FileDate call, since the date is formatted with the default locale.
    QLocale::setDefault(*locale);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // An empty file is enough, as only its modification time is read. It has to be open for
    // setFileTime to work.
    QFile file(dir.filePath(u"firmware.exe"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Noon local time: the date is the same whatever the machine's time zone.
    QVERIFY(file.setFileTime(QDateTime(QDate(2009, 7, 3), QTime(12, 0)),
                             QFileDevice::FileModificationTime));
    file.close();

    QCOMPARE(PadDate(FileDate(file.fileName())), shown);
}

void TstTextHelpers::fileDateOfMissingFile()
{
    // A file that is not there gives an empty string, not an error.
    QCOMPARE(FileDate(u"/nonexistent/velumet"_s), QString());
}

void TstTextHelpers::exeFileDate()
{
    // The running test program stands in for the executable.
    const QString date = ExeFileDate();
    // Checked first because a file that is not found gives an empty date, and two empty strings
    // would pass the comparison below.
    QVERIFY(!date.isEmpty());
    QCOMPARE(date, FileDate(QCoreApplication::applicationFilePath()));
}

// applicationFilePath needs the QCoreApplication that this main creates.
QTEST_GUILESS_MAIN(TstTextHelpers)
#include "tst_texthelpers.moc"
