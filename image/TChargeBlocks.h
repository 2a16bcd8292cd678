#pragma once
// The block loader: cuts the firmware image into blocks on a thread of its own
// and hands every visible effect to the thread the loader object lives in (the
// window's), in order. It never touches a widget or the window's block table
// itself: the window stores each block it is given.
//
// The effects are carried over in batches and applied there by emitting the
// signals below, so every signal is emitted on the window's thread: a receiver
// may connect them directly or queued. Batching keeps a large image from
// waking the window's event loop thousands of times, and keeps the removal of
// one progress line and the adding of the next in the same turn of that loop.
//
// At most two batches are on their way at any time: the loader waits for the
// window to apply one before it sends a third. A large image cut faster than
// the window can show it would otherwise pile up batches that the window's
// loop then runs all in one go, unable to draw or answer meanwhile.
//
// Whoever starts it owns it, and ends it in one place by deleting it: once
// loadSucceeded or loadFailed has been received the thread has nothing left to
// do, and deleting it earlier stops the cut (the destructor waits for the
// thread). Never delete it, nor open a nested event loop (a modal box), inside
// one of its signals: connect the end of the load queued, so that what follows
// it runs after the loader's call has returned. Should it be deleted all the
// same, the rest of that batch is dropped and nothing of it is touched again.

#include <QByteArray>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QString>
#include <QThread>
#include <QVector>

#include <memory>
#include <utility>

class TChargeBlocks : public QThread {
    Q_OBJECT
public:
    // blockCount must be what HexImage::BlockCountFor gives for the image and
    // blockSize; a table of another size is refused as a failed load.
    TChargeBlocks(QByteArray image, int blockSize, int blockCount, QObject* parent = nullptr);
    ~TChargeBlocks() override;

signals:
    void logAdd(const QString& line);
    // Removes the first log line equal to the text (case ignored), if any.
    void logRemove(const QString& line);
    // The bar runs from 0 to maximum (the image size); its position restarts at 0.
    void progressRange(int maximum);
    // Sent at most about a hundred times per load; the last one is the image size.
    void progressPosition(int position);
    void statusText(const QString& text);
    void progressHidden();
    // Entry `index` (1..blockCount) of the block table, exactly blockSize bytes.
    void blockReady(int index, const QByteArray& block);
    // The table is complete: sending may be enabled.
    void loadSucceeded();
    // "Erro ao carregar o arquivo" has been logged; the table is not complete.
    void loadFailed();

protected:
    void run() override;

private:
    // One visible effect, recorded on the loader's thread, applied on the window's.
    struct Effect {
        enum Kind { LogAdd, LogRemove, ProgressRange, ProgressPosition, StatusText, ProgressHidden, BlockReady,
                    LoadSucceeded, LoadFailed };
        Effect(Kind kind, int number = 0, QString text = {}, QByteArray block = {})
            : kind(kind), number(number), text(std::move(text)), block(std::move(block)) {}
        Kind kind;
        int number;
        QString text;
        QByteArray block;
    };

    struct CutListener;
    void reportProgress(qint64 position);
    void post(Effect effect);
    void flush();
    void apply(const Effect& effect);

    const QByteArray m_image;
    const int m_blockSize;
    const int m_blockCount;
    int BlockIndex = 1;
    int m_lastPercent = -1;
    QVector<Effect> m_batch;
    QElapsedTimer m_sinceFlush;
    // Batches that may still be sent before one is applied; shared with the
    // batches on their way, which release it even after the loader is gone.
    const std::shared_ptr<QSemaphore> m_room = std::make_shared<QSemaphore>(2);
};
