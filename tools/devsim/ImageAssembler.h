#pragma once
// The firmware image as the device rebuilds it from block frames.
//
// Frames carry only the low 8 bits of the block number and of the block
// count, so an image of more than 255 blocks wraps. Blocks come in order (a
// re-sent block repeats the last number), which lets the device place each
// block at the index nearest to the one it expects next. Where the image ends
// is known from the count's low bits alone unless the real count is given.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <cstdint>

struct ImageSummary {
    int blocks = 0;          // highest block index received
    QList<int> missing;      // indexes below it that never arrived
    QByteArray image;        // the received blocks in order, padding included
    int refused = 0;         // frames refused since the previous summary
    enum class Vectors { Zero, NonZero, Short } vectors = Vectors::Short;

    bool complete() const { return missing.isEmpty(); }
    QString line() const;
};

class ImageAssembler {
public:
    // expectedBlocks > 0 overrides the count field (needed beyond 255 blocks).
    explicit ImageAssembler(int expectedBlocks = 0) : m_expected(expectedBlocks) {}

    // A start frame: a new, empty image of `countField` blocks.
    // True when that count means the image is already whole (no blocks).
    bool start(std::uint8_t countField);
    bool started() const { return m_started; }

    // The block index a frame number stands for.
    int indexFor(std::uint8_t number) const;
    // The last index stored, 0 before the first block.
    int lastIndex() const { return m_last; }
    int blockSize() const { return m_blocks.isEmpty() ? 0 : int(m_blocks.first().size()); }

    // Stores (or replaces) block `index`; true when it is the image's last block.
    bool store(int index, std::uint8_t countField, const QByteArray& data);

    ImageSummary summary(int refused) const;

    // Eight little-endian 32-bit boot-vector words at the image's start.
    static ImageSummary::Vectors vectorsOf(const QByteArray& image);

private:
    bool isLast(int index) const;

    int m_expected;
    bool m_started = false;
    std::uint8_t m_countField = 0;
    int m_last = 0;
    QMap<int, QByteArray> m_blocks;
};
