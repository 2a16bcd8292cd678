#pragma once
// The device's side of the line: a listening gateway or a pseudo-terminal.
// One sender at a time; answers are written after the answer delay, in order,
// and dropped when the sender they were meant for has gone.

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QQueue>
#include <QTimer>

class DeviceLink : public QObject {
    Q_OBJECT
public:
    explicit DeviceLink(QObject* parent = nullptr);

    // Starts listening or creates the terminal; false with a reason when it cannot.
    virtual bool open(QString* error) = 0;
    // Where a sender finds the device ("127.0.0.1:2101", "/dev/pts/4").
    virtual QString address() const = 0;

    void writeLater(const QByteArray& bytes, int delayMs);

signals:
    void received(const QByteArray& bytes);
    void senderConnected(const QString& who);
    void senderGone();
    // Bytes handed to the line (an answer, after its delay).
    void written(const QByteArray& bytes);

protected:
    virtual void write(const QByteArray& bytes) = 0;
    // Transports call these so that pending answers follow the sender.
    void announceSender(const QString& who);
    void announceGone();

private:
    struct Pending { qint64 due; QByteArray bytes; };
    void writeDue();

    QQueue<Pending> m_pending;
    QElapsedTimer m_clock;
    QTimer m_timer;
};
