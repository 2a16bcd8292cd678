#include "ui/FieldInLabelGap.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QSpacerItem>

void FitFieldInLabelGap(QLabel* label, QBoxLayout* row)
{
    QSpacerItem* lead = row->itemAt(0)->spacerItem();
    QWidget* field = row->itemAt(1)->widget();
    const QString text = label->text();
    const qsizetype first = text.indexOf(u' ');
    if (!lead || !field || first < 0)
        return;
    qsizetype blanks = 0;
    while (first + blanks < text.size() && text.at(first + blanks) == u' ')
        ++blanks;
    const QString gapText(blanks, u' ');

    // Two pixels on each side of the field, and one of slack for the style's
    // buttons, which grow with the field's width.
    constexpr int Margin = 2;
    const int width = field->sizeHint().width() + 1;
    QFont font = label->font();
    font.setWordSpacing(0);
    while (QFontMetrics(font).horizontalAdvance(gapText) < width + 2 * Margin)
        font.setWordSpacing(font.wordSpacing() + 0.5);
    label->setFont(font);

    lead->changeSize(QFontMetrics(font).horizontalAdvance(text.left(first)) + Margin, 0,
                     QSizePolicy::Fixed, QSizePolicy::Minimum);
    field->setFixedWidth(width);
    row->invalidate();
}
