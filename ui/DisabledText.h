#pragma once
// Disabled captions and fields that stay legible on the form's own
// background colour.
//
// The desktop's palette gives disabled text a light grey meant for a light
// grey window; on the form's money green it all but vanishes (about 1.2:1).
// The disabled text colours are taken instead from the palette Qt itself
// derives for a window of the form's colour (its darker shade), so no colour
// is chosen by hand and the text keeps about 3.7:1 against the green.

class QWidget;

void KeepDisabledTextLegible(QWidget* window);
