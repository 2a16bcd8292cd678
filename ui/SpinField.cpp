#include "ui/SpinField.h"

#include <QLineEdit>
#include <algorithm>
#include <climits>

namespace {

// A sign alone or nothing at all is a number still being typed.
bool isPartialNumber(QStringView digits)
{
    return digits.isEmpty() || digits == u"-" || digits == u"+";
}

bool isSignedDigits(QStringView text)
{
    if (text.startsWith(u'-') || text.startsWith(u'+'))
        text = text.mid(1);
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

SpinField::SpinField(QWidget* parent)
    : QSpinBox(parent)
{
    // Out-of-range values must survive the typing and be clamped afterwards,
    // not reverted to the last value.
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

bool SpinField::limitless() const
{
    return minimum() == INT_MIN && maximum() == INT_MAX;
}

int SpinField::fallback() const
{
    return limitless() ? 0 : minimum();
}

QStringView SpinField::numberPart(const QString& text) const
{
    QStringView digits(text);
    if (digits.startsWith(prefix()))
        digits = digits.mid(prefix().size());
    if (!suffix().isEmpty() && digits.endsWith(suffix()))
        digits.chop(suffix().size());
    return digits;
}

// The text between prefix and suffix, as a number clamped into the range;
// anything that is not a number gives the fallback.
int SpinField::interpret(const QString& text) const
{
    const QStringView digits = numberPart(text);
    if (!isSignedDigits(digits) || isPartialNumber(digits))
        return fallback();
    bool ok = false;
    qlonglong number = digits.toLongLong(&ok);
    if (!ok) // more digits than any integer holds: as far out as it gets
        number = digits.startsWith(u'-') ? LLONG_MIN : LLONG_MAX;
    return int(qBound(qlonglong(minimum()), number, qlonglong(maximum())));
}

int SpinField::readValue() const
{
    return interpret(lineEdit()->text());
}

QValidator::State SpinField::validate(QString& input, int& /*pos*/) const
{
    const QStringView digits = numberPart(input);
    if (!isSignedDigits(digits))
        return QValidator::Invalid;
    if (isPartialNumber(digits))
        return QValidator::Intermediate;
    bool ok = false;
    const qlonglong number = digits.toLongLong(&ok);
    if (ok && number >= minimum() && number <= maximum())
        return QValidator::Acceptable;
    return QValidator::Intermediate;
}

int SpinField::valueFromText(const QString& text) const
{
    return interpret(text);
}

// Plain digits, as typed: no group separators, which the field would refuse.
QString SpinField::textFromValue(int value) const
{
    return QString::number(value);
}

// Runs when the operator leaves the field (or presses Enter) with a text that
// is out of range or no number: the field then shows what readValue gives.
void SpinField::fixup(QString& input) const
{
    input = prefix() + textFromValue(interpret(input)) + suffix();
}
