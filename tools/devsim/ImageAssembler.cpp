/*
 * Rebuilds a firmware image from numbered blocks and sums it up. For each frame indexFor() widens
 * the 8-bit number to a full index, relative to the last block stored, and store() files the data
 * there and tells whether the image has ended. summary() then joins the blocks in index order.
 */
#include "tools/devsim/ImageAssembler.h"

#include <QString>
#include <QStringList>
#include <QtEndian>

QString ImageSummary::line() const
{
    // Indexed by the enum's value, so the order must match Vectors.
    static const char* const vectorNames[] = {"zero", "nonzero", "short"};
    QString text = QStringLiteral("summary blocks=%1 image=%2 refused=%3 vectors=%4")
                       .arg(blocks)
                       .arg(image.size())
                       .arg(refused)
                       .arg(QLatin1String(vectorNames[int(vectors)]));
    if (!missing.isEmpty()) {
        QStringList numbers;
        for (int m : missing)
            numbers << QString::number(m);
        text += QStringLiteral(" missing=") + numbers.join(u',');
    }
    return text;
}

bool ImageAssembler::start(std::uint8_t countField)
{
    m_started = true;
    m_countField = countField;
    m_last = 0;
    m_blocks.clear();
    return m_expected > 0 ? false : countField == 0;
}

// Of the two indexes around the expected one that share the low 8 bits, the nearer wins. After
// block 255, number 0 gives 256. After block 300, number 42 lies 253 ahead at 554 or 3 behind at
// 298, so 298 is chosen. Indexes below 1 are ruled out.
int ImageAssembler::indexFor(std::uint8_t number) const
{
    if (m_last >= 1 && number == (m_last & 0xFF))
        return m_last;  // the same block again
    const int expected = m_last + 1;
    const int ahead = (number - expected) & 0xFF;
    const int up = expected + ahead;
    const int down = up - 256;
    return (down >= 1 && 256 - ahead < ahead) ? down : up;
}

bool ImageAssembler::isLast(int index) const
{
    if (m_expected > 0)
        return index == m_expected;
    return index >= 1 && (index & 0xFF) == m_countField;
}

bool ImageAssembler::store(int index, std::uint8_t countField, const QByteArray& data)
{
    if (!m_started) {
        // The start frame went by unseen: the blocks still make an image.
        m_started = true;
        m_countField = countField;
    }
    m_blocks.insert(index, data);
    m_last = index;
    return isLast(index);
}

ImageSummary ImageAssembler::summary(int refused) const
{
    ImageSummary s;
    s.refused = refused;
    s.blocks = m_blocks.isEmpty() ? 0 : m_blocks.lastKey();
    for (int i = 1; i <= s.blocks; ++i) {
        const auto it = m_blocks.constFind(i);
        if (it == m_blocks.constEnd())
            s.missing << i;
        else
            s.image += *it;
    }
    s.vectors = vectorsOf(s.image);
    return s;
}

ImageSummary::Vectors ImageAssembler::vectorsOf(const QByteArray& image)
{
    if (image.size() < 32)
        return ImageSummary::Vectors::Short;
    // The sum wraps at 32 bits, so the words 1 and 0xFFFFFFFF with six zeros count as Zero.
    quint32 sum = 0;
    for (int i = 0; i < 8; ++i)
        sum += qFromLittleEndian<quint32>(image.constData() + 4 * i);
    return sum == 0 ? ImageSummary::Vectors::Zero : ImageSummary::Vectors::NonZero;
}
