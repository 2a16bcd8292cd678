#pragma once
// The frame of the program's windows: fixed at the size they were designed
// with (the operator cannot resize them), and in the title bar only the
// buttons given.

class QWidget;

enum class TitleButtons { CloseOnly, MinimizeAndClose };

// Call once the window's form has been set up. A window with a layout (the
// main window) is held at its layout's size; one without at its present size.
void FixWindowFrame(QWidget* window, TitleButtons buttons);
