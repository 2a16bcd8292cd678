#pragma once
// Whole-number field with up and down arrows.
// The program's values are clamped into the range at once; the operator may
// type any integer, and the field clamps it when it loses the focus (or on
// Enter). A field without limits has the range INT_MIN..INT_MAX.

#include <QSpinBox>

class SpinField : public QSpinBox {
    Q_OBJECT
public:
    explicit SpinField(QWidget* parent = nullptr);

    // What the program works with: the typed text as a number, clamped into the
    // range. A text that is no number (empty or a lone sign) reads as the
    // field's minimum, and as 0 for a field without limits.
    int readValue() const;

    bool limitless() const;

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    int valueFromText(const QString& text) const override;
    QString textFromValue(int value) const override;

private:
    int fallback() const;
    QStringView numberPart(const QString& text) const;
    int interpret(const QString& text) const;
};
