/*
 * Shows modal message boxes, or passes their text to a replaceable function. The error and warning
 * calls each look at their own stored hook first, so setting or clearing one leaves the other as
 * it was.
 */
#include "ui/ErrorBox.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace {

std::function<void(const QString&)>& hook()
{
    static std::function<void(const QString&)> instance;
    return instance;
}

std::function<void(const QString&)>& warningHook()
{
    static std::function<void(const QString&)> instance;
    return instance;
}

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& text)
{
    QMessageBox box(icon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
    box.setWindowModality(Qt::ApplicationModal);
    // exec runs an event loop of its own, so timers and other events are still delivered while the
    // caller waits here.
    box.exec();
}

} // namespace

void setErrorBoxHook(std::function<void(const QString&)> h)
{
    hook() = std::move(h);
}

void ShowErrorBox(QWidget* parent, const QString& text)
{
    if (hook()) {
        hook()(text);
        return;
    }
    showBox(parent, QMessageBox::Critical, text);
}

void setWarningBoxHook(std::function<void(const QString&)> h)
{
    warningHook() = std::move(h);
}

void ShowWarningBox(QWidget* parent, const QString& text)
{
    if (warningHook()) {
        warningHook()(text);
        return;
    }
    showBox(parent, QMessageBox::Warning, text);
}
