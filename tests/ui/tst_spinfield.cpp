// Spin fields: clamping of program values, typing and leaving the field,
// refused keys, and reading a text that is no number.

#include "ui/SpinField.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QtTest>
#include <climits>

namespace {

// A spin field next to another field, in an active window, so that focus
// really moves when the operator leaves it.
struct FieldInWindow {
    // Parent of both fields, so it deletes them; the two raw pointers stay valid as long as this
    // struct does.
    QWidget window;
    SpinField* spin;
    QLineEdit* other;

    // The range goes in before the value, so the starting value is judged by the limits under test
    // and not by the field's defaults.
    FieldInWindow(int minimum, int maximum, int value)
    {
        auto* layout = new QHBoxLayout(&window);
        spin = new SpinField(&window);
        other = new QLineEdit(&window);
        layout->addWidget(spin);
        layout->addWidget(other);
        spin->setRange(minimum, maximum);
        spin->setValue(value);
        window.show();
    }
    // Looks up the editor inside the spin field, so a test can see the raw text standing there,
    // apart from what value() and readValue() make of it.
    QLineEdit* edit() const { return spin->findChild<QLineEdit*>(); }
    // False when the window does not become active in time or the field does not take the focus.
    // Callers wrap it in QVERIFY, because without real focus, leaving the field would prove
    // nothing.
    bool focus()
    {
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        spin->setFocus();
        return spin->hasFocus();
    }
    // Replaces the whole text as the operator does: select all, type.
    void type(const QString& keys)
    {
        // Backspace after select-all matters for an empty `keys`: keyClicks then sends nothing,
        // and without it the old text would stay.
        QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(spin, Qt::Key_Backspace);
        QTest::keyClicks(spin, keys);
    }
    void leave()
    {
        other->setFocus();
    }
};

} // namespace

// Qt Test runs the private slots one after another. A slot ending in _data fills the table for the
// slot of the same name, which then runs once per row.
class TstSpinField : public QObject {
    Q_OBJECT

private slots:
    void programValuesAreClamped_data();
    void programValuesAreClamped();
    void typedValueClampedOnLeaving_data();
    void typedValueClampedOnLeaving();
    void enterClampsLikeLeaving();
    void lettersAreRefused();
    void readValueOfTextBeingTyped_data();
    void readValueOfTextBeingTyped();
};

void TstSpinField::programValuesAreClamped_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("shown");

    QTest::newRow("RTS above") << 1 << 10000 << 20000 << 10000;
    QTest::newRow("RTS below") << 1 << 10000 << 0 << 1;
    QTest::newRow("RTS inside") << 1 << 10000 << 50 << 50;
    QTest::newRow("CRC16 field above") << 0 << 31 << 32 << 31;
    QTest::newRow("CRC16 field below") << 0 << 31 << -1 << 0;
    // With the full int range as limits nothing may be changed, not even at the two ends.
    QTest::newRow("no limits, large") << INT_MIN << INT_MAX << INT_MAX << INT_MAX;
    QTest::newRow("no limits, negative") << INT_MIN << INT_MAX << -1000 << -1000;
    QTest::newRow("no limits, smallest") << INT_MIN << INT_MAX << INT_MIN << INT_MIN;
    // The shown text is compared with QString::number, so 1234567 must appear without group
    // separators.
    QTest::newRow("no limits, thousands") << INT_MIN << INT_MAX << 1234567 << 1234567;
}

void TstSpinField::programValuesAreClamped()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, set);
    QFETCH(int, shown);
    // No window or focus here: clamping a program value must not depend on either.
    SpinField field;
    field.setRange(minimum, maximum);
    field.setValue(set);
    QCOMPARE(field.value(), shown);
    QCOMPARE(field.readValue(), shown);
    QCOMPARE(field.text(), QString::number(shown));
}

void TstSpinField::typedValueClampedOnLeaving_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("after");

    QTest::newRow("RTS 20000") << 1 << 10000 << "20000" << 10000;
    QTest::newRow("RTS 0") << 1 << 10000 << "0" << 1;
    QTest::newRow("RTS negative") << 1 << 10000 << "-5" << 1;
    QTest::newRow("RTS in range") << 1 << 10000 << "250" << 250;
    QTest::newRow("ID 99") << 1 << 31 << "99" << 31;
    // Text without a number ends as 0 moved into the range: 1 for 1 to 10000, and 0 where there
    // are no limits.
    QTest::newRow("RTS emptied reads as minimum") << 1 << 10000 << "" << 1;
    QTest::newRow("RTS lone sign") << 1 << 10000 << "-" << 1;
    QTest::newRow("no limits, emptied") << INT_MIN << INT_MAX << "" << 0;
    QTest::newRow("no limits, lone sign") << INT_MIN << INT_MAX << "+" << 0;
    // 99999999999 is above INT_MAX (2147483647) but fits 64 bits; it has to stop at the limit and
    // not wrap round.
    QTest::newRow("no limits, past int") << INT_MIN << INT_MAX << "99999999999" << INT_MAX;
    QTest::newRow("no limits, below int") << INT_MIN << INT_MAX << "-99999999999" << INT_MIN;
    // 24 digits do not fit 64 bits either, and still must end at INT_MAX, not at 0 like text that
    // is no number.
    QTest::newRow("no limits, past 64 bits") << INT_MIN << INT_MAX << "123456789012345678901234" << INT_MAX;
}

void TstSpinField::typedValueClampedOnLeaving()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(QString, typed);
    QFETCH(int, after);

    // 30 lies inside the range of every row and equals none of the expected results, so a field
    // that merely kept its old value would fail.
    FieldInWindow f(minimum, maximum, 30);
    QVERIFY(f.focus());
    f.type(typed);
    QCOMPARE(f.edit()->text(), typed); // any integer may stand while typing
    f.leave();
    QVERIFY(!f.spin->hasFocus());
    QCOMPARE(f.edit()->text(), QString::number(after));
    QCOMPARE(f.spin->value(), after);
    QCOMPARE(f.spin->readValue(), after);
}

void TstSpinField::enterClampsLikeLeaving()
{
    FieldInWindow f(1, 10000, 30);
    QVERIFY(f.focus());
    f.type(QStringLiteral("20000"));
    // The focus stays in the field; Return alone has to bring 20000 down to 10000.
    QTest::keyClick(f.spin, Qt::Key_Return);
    QCOMPARE(f.edit()->text(), QStringLiteral("10000"));
    QCOMPARE(f.spin->value(), 10000);
}

void TstSpinField::lettersAreRefused()
{
    FieldInWindow f(1, 10000, 30);
    QVERIFY(f.focus());
    // Refused keys are dropped one by one and the digits around them stay, so "1a2b" leaves "12".
    f.type(QStringLiteral("1a2b"));
    QCOMPARE(f.edit()->text(), QStringLiteral("12"));
    QTest::keyClicks(f.spin, QStringLiteral(" ,.x"));
    QCOMPARE(f.edit()->text(), QStringLiteral("12"));
    // A sign only at the front.
    QTest::keyClicks(f.spin, QStringLiteral("-"));
    // The cursor stands behind "12", so the minus would land at the end and is refused.
    QCOMPARE(f.edit()->text(), QStringLiteral("12"));
    f.leave();
    QCOMPARE(f.spin->value(), 12);
}

// Unlike the table for leaving, these rows give what readValue() returns while the text is still
// unfinished.
void TstSpinField::readValueOfTextBeingTyped_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("read");

    QTest::newRow("Timeout emptied reads 0") << INT_MIN << INT_MAX << "" << 0;
    QTest::newRow("Timeout lone minus reads 0") << INT_MIN << INT_MAX << "-" << 0;
    QTest::newRow("Timeout number") << INT_MIN << INT_MAX << "-250" << -250;
    QTest::newRow("RTS emptied reads its minimum") << 1 << 10000 << "" << 1;
    QTest::newRow("RTS out of range reads clamped") << 1 << 10000 << "20000" << 10000;
    QTest::newRow("ID emptied reads its minimum") << 1 << 31 << "" << 1;
}

// What the program reads while the operator is still in the field.
void TstSpinField::readValueOfTextBeingTyped()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(QString, typed);
    QFETCH(int, read);

    FieldInWindow f(minimum, maximum, 30);
    QVERIFY(f.focus());
    f.type(typed);
    QCOMPARE(f.edit()->text(), typed);
    // There is no leave() before this: with "20000" standing in the field, readValue() must
    // already give 10000.
    QCOMPARE(f.spin->readValue(), read);
}

// Makes the QApplication that widgets need. The moc file is included below because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_MAIN(TstSpinField)
#include "tst_spinfield.moc"
