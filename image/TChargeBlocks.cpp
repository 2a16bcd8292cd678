#include "image/TChargeBlocks.h"

#include "image/FirmwareLoad.h"
#include "protocol/Errors.h"

#include <QPointer>

#include <algorithm>
#include <climits>
#include <utility>

namespace {

// A batch goes over when it holds this many effects or is this old, whichever
// comes first: few wake-ups of the window's loop, and none of its turns long.
constexpr qsizetype BatchEffects = 96;
constexpr qint64 BatchMs = 10;

} // namespace

TChargeBlocks::TChargeBlocks(QByteArray image, int blockSize, int blockCount, QObject* parent)
    : QThread(parent), m_image(std::move(image)), m_blockSize(blockSize), m_blockCount(blockCount)
{
}

// A cut still running is stopped: a loader waiting for room gets it, sees the
// request and ends without a further batch.
TChargeBlocks::~TChargeBlocks()
{
    requestInterruption();
    m_room->release(2);
    wait();
}

// What the cut tells, posted as effects in the order it tells them.
struct TChargeBlocks::CutListener : BlockCutListener {
    explicit CutListener(TChargeBlocks& loader) : loader(loader) {}
    void logAdd(const QString& line) override { loader.post({Effect::LogAdd, 0, line}); }
    void logRemove(const QString& line) override { loader.post({Effect::LogRemove, 0, line}); }
    void started(qint64 imageSize) override
    {
        loader.post({Effect::ProgressRange, static_cast<int>(std::min<qint64>(imageSize, INT_MAX))});
        loader.post({Effect::ProgressPosition, 0});
        loader.post({Effect::StatusText, 0, QStringLiteral("Carregando...")});
        loader.flush(); // the operator sees the load start at once
    }
    // The receiver sized its table from blockCount: a count that disagrees with
    // the image would fill entries it does not have, or leave some unfilled.
    void counted(int count) override
    {
        if (count != loader.m_blockCount)
            throw VelumetError(QStringLiteral("Tabela de %1 blocos para uma imagem de %2 blocos")
                                   .arg(loader.m_blockCount)
                                   .arg(count));
    }
    void blockCut(int index, qint64 cutSoFar, QByteArray block) override
    {
        loader.BlockIndex = index;
        loader.reportProgress(cutSoFar);
        loader.post({Effect::BlockReady, index, QString(), std::move(block)});
    }
    bool stopRequested() const override { return loader.isInterruptionRequested(); }

    TChargeBlocks& loader;
};

void TChargeBlocks::run()
{
    m_sinceFlush.start();
    try {
        CutListener listener(*this);
        CutIntoBlocks(m_image, m_blockSize, listener);
        post({Effect::StatusText});
        post({Effect::ProgressHidden});
        post({Effect::LoadSucceeded});
    } catch (...) {
        // Whatever went wrong (a bad table size, memory), the operator sees one line
        // and sending stays unavailable: a half-filled table must never be sent.
        post({Effect::LogAdd, 0, QStringLiteral("Erro ao carregar o arquivo")});
        post({Effect::StatusText});
        post({Effect::ProgressHidden});
        post({Effect::LoadFailed});
    }
    flush();
}

// One update per percent at most: one per byte would mean millions of updates
// of the bar for a large image.
void TChargeBlocks::reportProgress(qint64 position)
{
    const qint64 imageSize = m_image.size();
    if (imageSize <= 0)
        return;
    const int percent = static_cast<int>(position * 100 / imageSize);
    if (percent == m_lastPercent && position != imageSize)
        return;
    m_lastPercent = percent;
    post({Effect::ProgressPosition, static_cast<int>(std::min<qint64>(position, INT_MAX))});
}

void TChargeBlocks::post(Effect effect)
{
    m_batch.append(std::move(effect));
    // A block's remove-and-add pair is never split: the batch is only cut after an add.
    if (m_batch.last().kind == Effect::LogAdd
        && (m_batch.size() >= BatchEffects || m_sinceFlush.hasExpired(BatchMs)))
        flush();
}

// Runs on the loader's thread; the batch is applied on this object's thread.
void TChargeBlocks::flush()
{
    // Once the owner is deleting the loader nobody applies a batch: none is
    // sent, and no room is waited for (the destructor gives room just once).
    if (m_batch.isEmpty() || isInterruptionRequested())
        return;
    m_room->acquire();
    if (isInterruptionRequested())
        return;
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<TChargeBlocks>(this), room = m_room, batch = std::exchange(m_batch, {})] {
            for (const Effect& effect : batch) {
                if (!self)
                    break;
                self->apply(effect);
            }
            room->release();
        },
        Qt::QueuedConnection);
    m_sinceFlush.restart();
}

void TChargeBlocks::apply(const Effect& effect)
{
    switch (effect.kind) {
    case Effect::LogAdd: emit logAdd(effect.text); break;
    case Effect::LogRemove: emit logRemove(effect.text); break;
    case Effect::ProgressRange: emit progressRange(effect.number); break;
    case Effect::ProgressPosition: emit progressPosition(effect.number); break;
    case Effect::StatusText: emit statusText(effect.text); break;
    case Effect::ProgressHidden: emit progressHidden(); break;
    case Effect::BlockReady: emit blockReady(effect.number, effect.block); break;
    case Effect::LoadSucceeded: emit loadSucceeded(); break;
    case Effect::LoadFailed: emit loadFailed(); break;
    }
}
