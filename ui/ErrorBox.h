#pragma once
// The error box: modal, error icon, one OK button, the application's title;
// the warning box, the same with the warning icon; and the question box.

#include <QString>
#include <functional>

class QWidget;

// Shows the text and returns when the operator has pressed OK. While a hook is
// set, the hook receives the text instead and nothing is shown.
void ShowErrorBox(QWidget* parent, const QString& text);

// Lets a headless test see the boxes the program would show; an empty function
// shows real boxes again.
void setErrorBoxHook(std::function<void(const QString&)> hook);

// The warning box: shows the text with the warning icon and returns when the
// operator has pressed OK. While a hook is set, the hook receives the text.
void ShowWarningBox(QWidget* parent, const QString& text);
void setWarningBoxHook(std::function<void(const QString&)> hook);

// The question box: the text with the question icon and two buttons, the one
// that goes ahead and the one that does not (the default, and what Esc or the
// title bar's close button give). True when the operator chose to go ahead.
// While a hook is set, the hook receives the text and gives the answer.
bool AskQuestionBox(QWidget* parent, const QString& text, const QString& goAhead, const QString& holdBack);
void setQuestionBoxHook(std::function<bool(const QString&)> hook);
