#include "ui/DisabledText.h"

#include <QPalette>
#include <QWidget>

void KeepDisabledTextLegible(QWidget* window)
{
    QPalette palette = window->palette();
    const QPalette derived(palette.color(QPalette::Window));
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, derived.color(QPalette::Disabled, role));
    window->setPalette(palette);
}
