#pragma once
// The frame of the program's windows: fixed at the size they were designed
// with (the operator cannot resize them), and in the title bar only the
// buttons given.

class QWidget;

enum class TitleButtons { CloseOnly, MinimizeAndClose };

// Call once the window's form has been set up. A window with a layout (the
// main window) is held at its layout's size, and its controls are laid out at
// once; one without a layout is held at its present size.
void FixWindowFrame(QWidget* window, TitleButtons buttons);
