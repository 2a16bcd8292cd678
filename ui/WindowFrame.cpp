#include "ui/WindowFrame.h"

#include <QLayout>
#include <QMainWindow>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

void layOutNow(QWidget* window)
{
    // Every control takes its place now, not first when the window is shown:
    // outer layouts before the ones inside them.
    for (QLayout* each : window->findChildren<QLayout*>())
        each->activate();
}

} // namespace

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
        layOutNow(window);
    } else {
        window->setFixedSize(window->size());
    }
}

void ResizableWindowFrame(QMainWindow* window, QSize client)
{
    window->setWindowFlags((window->windowFlags() & Qt::WindowType_Mask) | Qt::CustomizeWindowHint
                           | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                           | Qt::WindowCloseButtonHint);
    const int menu = window->menuWidget() ? window->menuWidget()->sizeHint().height() : 0;
    window->resize(client.width(), client.height() + menu);
    layOutNow(window);
}

void PlaceOnScreen(QWidget* window)
{
    const QScreen* screen = window->screen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    // The frame is known once the window system has made the window.
    const QWindow* handle = window->windowHandle();
    const QMargins frame = handle ? handle->frameMargins() : QMargins();
    // At a fractional scale the frame and the window are rounded to whole
    // pixels of the screen: a pixel more is kept free at the right and the
    // bottom, so that the rounding never puts an edge off the screen.
    const qreal scale = screen->devicePixelRatio();
    const int slack = qFuzzyCompare(scale, std::round(scale)) ? 0 : 1;
    const QSize inner = room.size().shrunkBy(frame + QMargins(0, 0, slack, slack));
    const QSize size = window->size().boundedTo(inner).expandedTo(window->minimumSize());
    window->resize(size);

    QRect outer = QRect(QPoint(), size).marginsAdded(frame + QMargins(0, 0, slack, slack));
    outer.moveCenter(room.center());
    // The bottom and right edges first, so that a window larger than the room
    // keeps its top left corner (title bar, menu) on the screen.
    outer.moveRight(std::min(outer.right(), room.right()));
    outer.moveBottom(std::min(outer.bottom(), room.bottom()));
    outer.moveLeft(std::max(outer.left(), room.left()));
    outer.moveTop(std::max(outer.top(), room.top()));
    window->move(outer.topLeft());
}
