#include "ui/ErrorBox.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace {

std::function<void(const QString&)>& hook()
{
    static std::function<void(const QString&)> instance;
    return instance;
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
    QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}
