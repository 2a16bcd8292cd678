#pragma once
// The block loader: cuts the firmware image into blocks on a thread of its own
// and hands every visible effect to the window's thread through signals, in
// order. It never touches a widget or the window's block table itself: the
// receiver connects the signals (queued, as they cross threads) and stores each
// block it is given.
//
// Start it once and forget it: it deletes itself when it has finished. Signals
// already emitted are delivered even when the loader is gone by then, so a
// receiver must not rely on sender() in its slots. Give it no parent that could
// be destroyed while it runs.

#include <QByteArray>
#include <QString>
#include <QThread>

class TChargeBlocks : public QThread {
    Q_OBJECT
public:
    // blockCount must be what HexImage::BlockCountFor gives for the image and
    // blockSize; a table of another size is refused as a failed load.
    TChargeBlocks(QByteArray image, int blockSize, int blockCount, QObject* parent = nullptr);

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
    void cutBlocks();
    void reportProgress(qint64 position);

    const QByteArray m_image;
    const int m_blockSize;
    const int m_blockCount;
    int BlockIndex = 1;
    int m_lastPercent = -1;
};
