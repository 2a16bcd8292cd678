#pragma once
// The frames of the program's windows: a dialog fixed at the size it was
// designed with, in whose title bar only the buttons given appear; the main
// window resizable down to what its controls need, kept on the screen.

#include <QSize>

class QMainWindow;
class QWidget;

// The main window's client area, below its menu bar, as designed.
inline constexpr QSize MainWindowClientArea{912, 568};

enum class TitleButtons { CloseOnly, MinimizeAndClose };

// Call once the window's form has been set up. A window with a layout is held
// at its layout's size, and its controls are laid out at once; one without a
// layout is held at its present size.
void FixWindowFrame(QWidget* window, TitleButtons buttons);

// Call once the main window's form has been set up: the operator may resize
// and maximise it, down to the least its layout needs; it starts with the
// client area given below its menu bar, and its controls are laid out at once.
void ResizableWindowFrame(QMainWindow* window, QSize client);

// Fits the window to the available part of its screen (without the taskbar),
// frame and title bar included: as large as designed where there is room,
// smaller where there is not (the layout gives the log what is left), then
// centred, and never with its title bar or menu above the screen or its status
// bar below it. A screen too small even for the least size gets the top left
// corner of the window. Call it when the window is shown, once the window
// system knows its frame.
void PlaceOnScreen(QWidget* window);
