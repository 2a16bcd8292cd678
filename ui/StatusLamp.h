#pragma once
// A 16 x 16 lamp showing one line of the serial port: dark when off, bright
// green when lit. pulse() lights it just long enough to be seen, for events
// that have no duration of their own (bytes received).

#include <QTimer>
#include <QWidget>

class StatusLamp : public QWidget {
    Q_OBJECT
public:
    explicit StatusLamp(QWidget* parent = nullptr);

    bool isLit() const { return m_lit; }
    QSize sizeHint() const override { return {16, 16}; }

    static constexpr int PulseMs = 100;

public slots:
    void setLit(bool lit);
    void pulse();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void light(bool lit);

    bool m_lit = false;
    QTimer m_pulseEnd;
};
