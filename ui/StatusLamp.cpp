/*
 * Draws a round lamp whose two states differ in colours and accessible description. Steady
 * settings and timed pulses both end in light(), which repaints only on a change; the single-shot
 * timer calls it with false to end a pulse.
 */
#include "ui/StatusLamp.h"

#include <QPainter>
#include <QRadialGradient>

StatusLamp::StatusLamp(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(16, 16);
    setAccessibleDescription(tr("Apagado"));
    m_pulseEnd.setSingleShot(true);
    m_pulseEnd.setInterval(PulseMs);
    connect(&m_pulseEnd, &QTimer::timeout, this, [this] { light(false); });
}

void StatusLamp::setLit(bool lit)
{
    // A steady state set by its owner outlasts a pulse still running.
    m_pulseEnd.stop();
    light(lit);
}

void StatusLamp::pulse()
{
    light(true);
    // Starting a running timer restarts it: pulses at 0 and 60 ms give one flash ending at 160 ms.
    m_pulseEnd.start();
}

void StatusLamp::light(bool lit)
{
    if (m_lit == lit)
        return;
    m_lit = lit;
    setAccessibleDescription(lit ? tr("Aceso") : tr("Apagado"));
    update();
}

void StatusLamp::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset leaves 13 of 16 pixels, so the outline's outer half is not clipped.
    const QRectF bulb = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QRadialGradient glow(bulb.center() - QPointF(2, 2), bulb.width() / 1.6);
    if (m_lit) {
        glow.setColorAt(0, QColor(220, 255, 220));
        glow.setColorAt(0.5, QColor(0, 230, 0));
        glow.setColorAt(1, QColor(0, 140, 0));
    } else {
        glow.setColorAt(0, QColor(110, 130, 110));
        glow.setColorAt(1, QColor(20, 60, 20));
    }
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(glow);
    p.drawEllipse(bulb);
}
