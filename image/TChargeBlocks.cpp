#include "image/TChargeBlocks.h"

#include "image/HexImage.h"
#include "protocol/Errors.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace {

QString blockLine(int index, int count)
{
    return QStringLiteral("Carregando Bloco ") + QString::number(index) + QStringLiteral(" de ")
           + QString::number(count);
}

} // namespace

TChargeBlocks::TChargeBlocks(QByteArray image, int blockSize, int blockCount, QObject* parent)
    : QThread(parent), m_image(std::move(image)), m_blockSize(blockSize), m_blockCount(blockCount)
{
    // finished is emitted on the loader's thread; deleteLater runs on the thread
    // this object lives in, and ~QThread waits for run's thread to wind down.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TChargeBlocks::run()
{
    try {
        emit logAdd(QStringLiteral("Carregando arquivo"));
        cutBlocks();
        emit logAdd(QStringLiteral("Arquivo carregado com sucesso"));
        emit statusText(QString());
        emit progressHidden();
        emit loadSucceeded();
    } catch (...) {
        // Whatever went wrong (a bad table size, memory), the operator sees one line
        // and sending stays unavailable: a half-filled table must never be sent.
        emit logAdd(QStringLiteral("Erro ao carregar o arquivo"));
        emit statusText(QString());
        emit progressHidden();
        emit loadFailed();
    }
}

void TChargeBlocks::cutBlocks()
{
    const qint64 imageSize = m_image.size();
    emit progressRange(static_cast<int>(std::min<qint64>(imageSize, INT_MAX)));
    emit progressPosition(0);
    emit statusText(QStringLiteral("Carregando..."));

    // The receiver sized its table from blockCount: a count that disagrees with
    // the image would fill entries it does not have, or leave some unfilled.
    const int count = HexImage::BlockCountFor(imageSize, m_blockSize);
    if (count != m_blockCount)
        throw VelumetError(QStringLiteral("Tabela de %1 blocos para uma imagem de %2 blocos")
                               .arg(m_blockCount)
                               .arg(count));

    for (BlockIndex = 1; BlockIndex <= count; ++BlockIndex) {
        const QByteArray block = HexImage::BlockOf(m_image, BlockIndex, m_blockSize);
        reportProgress(std::min<qint64>(qint64(BlockIndex) * m_blockSize, imageSize));
        emit blockReady(BlockIndex, block);
        if (BlockIndex > 1)
            emit logRemove(blockLine(BlockIndex - 1, count));
        emit logAdd(blockLine(BlockIndex, count));
    }
}

// One signal per percent at most: a signal per byte would flood the window's
// event queue with millions of events for a large image.
void TChargeBlocks::reportProgress(qint64 position)
{
    const qint64 imageSize = m_image.size();
    if (imageSize <= 0)
        return;
    const int percent = static_cast<int>(position * 100 / imageSize);
    if (percent == m_lastPercent && position != imageSize)
        return;
    m_lastPercent = percent;
    emit progressPosition(static_cast<int>(std::min<qint64>(position, INT_MAX)));
}
