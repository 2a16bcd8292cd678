#include "ui/WindowFrame.h"

#include <QLayout>
#include <QWidget>

void FixWindowFrame(QWidget* window, TitleButtons buttons)
{
    Qt::WindowFlags flags = (window->windowFlags() & Qt::WindowType_Mask)
        | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowCloseButtonHint;
    if (buttons == TitleButtons::MinimizeAndClose)
        flags |= Qt::WindowMinimizeButtonHint;
    window->setWindowFlags(flags);

    if (QLayout* layout = window->layout()) {
        layout->setSizeConstraint(QLayout::SetFixedSize);
        // Every control takes its place now, not first when the window is
        // shown: outer layouts before the ones inside them.
        for (QLayout* each : window->findChildren<QLayout*>())
            each->activate();
    } else {
        window->setFixedSize(window->size());
    }
}
