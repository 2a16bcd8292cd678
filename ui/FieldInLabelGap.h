#pragma once
// A field drawn in the gap of blanks within its label's text, as the RTS
// field sits in "RTS:                 ms". The gap's width follows the label's
// font, the field's the style's buttons and frame: whatever the font, style
// and scale, the blanks are widened (word spacing) until they hold the field
// showing its largest value, and the field starts right after the words
// before the blanks.

class QBoxLayout;
class QLabel;

// `row` holds, over the label, a fixed spacer and then the field.
void FitFieldInLabelGap(QLabel* label, QBoxLayout* row);
