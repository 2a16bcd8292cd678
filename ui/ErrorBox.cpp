#include "ui/ErrorBox.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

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

namespace {

std::function<bool(const QString&)>& questionHook()
{
    static std::function<bool(const QString&)> instance;
    return instance;
}

} // namespace

void setQuestionBoxHook(std::function<bool(const QString&)> h)
{
    questionHook() = std::move(h);
}

bool AskQuestionBox(QWidget* parent, const QString& text, const QString& goAhead, const QString& holdBack)
{
    if (questionHook())
        return questionHook()(text);
    QMessageBox box(QMessageBox::Question, QGuiApplication::applicationDisplayName(), text, QMessageBox::NoButton,
                    parent);
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* ahead = box.addButton(goAhead, QMessageBox::DestructiveRole);
    QPushButton* back = box.addButton(holdBack, QMessageBox::RejectRole);
    box.setDefaultButton(back);
    box.setEscapeButton(back);
    box.exec();
    return box.clickedButton() == ahead;
}
