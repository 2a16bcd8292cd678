#include "image/HexIntegrity.h"

#include "protocol/Errors.h"
#include "protocol/OrvaneUtils.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

namespace HexIntegrity {

namespace {

constexpr int KindCount = int(Kind::VectorsDoNotSum) + 1;

int digitOf(char c)
{
    return OrvaneUtils::HexDigitValue[static_cast<unsigned char>(c)];
}

// The byte written by two digits at `at`, -1 when either is not a digit.
int byteAt(QByteArrayView text, qsizetype at)
{
    const int high = digitOf(text[at]);
    const int low = digitOf(text[at + 1]);
    return (high | low) < 0 ? -1 : high * 16 + low;
}

// The first line showing each kind, and how many lines show it.
class Tally {
public:
    void add(Kind kind, int line)
    {
        Slot& slot = slots_[int(kind)];
        if (slot.count++ == 0)
            slot.line = line;
    }

    QVector<Finding> list() const
    {
        QVector<Finding> found;
        for (int k = 0; k < KindCount; ++k)
            if (slots_[k].count > 0)
                found.append(Finding{Kind(k), slots_[k].line, slots_[k].count});
        // Line order, the image's finding (line 0) after the lines'.
        std::stable_sort(found.begin(), found.end(), [](const Finding& a, const Finding& b) {
            const auto key = [](const Finding& f) { return f.line == 0 ? INT_MAX : f.line; };
            return key(a) < key(b);
        });
        return found;
    }

private:
    struct Slot {
        int line = 0;
        int count = 0;
    };
    std::array<Slot, KindCount> slots_{};
};

// Whether characters 18-25 of the fourth line already hold the check word
// that CalcChecksum computes from the third and fourth lines.
bool holdsCheckWord(QByteArrayView third, QByteArrayView fourth)
{
    if (fourth.size() < 25)
        return false;
    try {
        return fourth.sliced(17, 8).compare(HexImage::CheckWordDigits(third, fourth), Qt::CaseInsensitive) == 0;
    } catch (const EConvertError&) {
        return false; // the intake fails on that digit anyway
    }
}

// The eight little-endian words at image offsets 0x00-0x1C, as the device
// receives them: a shorter image is filled up with 0xFF like its last block.
bool vectorsSumToZero(const QByteArray& image)
{
    std::uint32_t sum = 0;
    for (int word = 0; word < 8; ++word) {
        std::uint32_t value = 0;
        for (int b = 0; b < 4; ++b) {
            const qsizetype at = word * 4 + b;
            const auto byte = at < image.size() ? static_cast<unsigned char>(image[at]) : 0xFFu;
            value |= std::uint32_t(byte) << (8 * b);
        }
        sum += value;
    }
    return sum == 0;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

} // namespace

QVector<Finding> Check(QByteArrayView fileBytes, const QByteArray& image)
{
    return Check(HexImage::HexText(fileBytes.toByteArray()), image);
}

QVector<Finding> Check(const HexImage::HexText& lines, const QByteArray& image, const std::function<void()>& breathe)
{
    constexpr int BreatheEveryLines = 64 * 1024;
    Tally tally;

    std::uint64_t base = 0;          // from the last extended segment or linear address record
    bool haveData = false;
    std::uint64_t lastStart = 0;     // absolute address of the last data record
    std::uint64_t nextAddress = 0;   // and the address right after it
    bool sawEnd = false;
    bool reportedAfterEnd = false;

    int lastRecordLine = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int lineNumber = int(i + 1);
        if (breathe && lineNumber % BreatheEveryLines == 0)
            breathe();
        const QByteArrayView asRead = lines.asRead(i);

        // Blanks after a record do not reach the image.
        QByteArrayView line = asRead;
        while (!line.isEmpty() && isBlank(line.back()))
            line.chop(1);
        if (line.isEmpty())
            continue;
        lastRecordLine = lineNumber;

        if (sawEnd && !reportedAfterEnd) {
            tally.add(Kind::RecordsAfterEnd, lineNumber);
            reportedAfterEnd = true;
        }

        // ':' and at least the byte count, address and type must be readable
        // to say more about the line than that it is not a record.
        const qsizetype digits = line.size() - 1;
        if (line.front() != ':' || digits < 8) {
            tally.add(Kind::NotARecord, lineNumber);
            continue;
        }
        const int count = byteAt(line, 1);
        const int addressHigh = byteAt(line, 3);
        const int addressLow = byteAt(line, 5);
        const int type = byteAt(line, 7);
        if ((count | addressHigh | addressLow | type) < 0) {
            tally.add(Kind::NotARecord, lineNumber);
            continue;
        }

        // A whole record: its digits are exactly the header, the data its
        // byte count announces and the checksum, and its bytes sum to zero.
        bool whole = digits == 2 * (count + 5);
        int sum = 0;
        for (qsizetype at = 1; whole && at < line.size(); at += 2) {
            const int byte = byteAt(line, at);
            whole = byte >= 0;
            sum += byte;
        }
        if (!whole)
            tally.add(Kind::NotARecord, lineNumber);
        else if ((sum & 0xFF) != 0 && !(lineNumber == 4 && holdsCheckWord(lines.asRead(2), asRead)))
            tally.add(Kind::BadChecksum, lineNumber);

        // What the record claims to be counts even when it is cut short: a
        // half-copied record must not make the next one look like a gap.
        const std::uint64_t address = std::uint64_t(addressHigh) << 8 | std::uint64_t(addressLow);
        switch (type) {
        case 0x00:
            if (count > 0) {
                const std::uint64_t start = base + address;
                if (haveData && start != nextAddress) {
                    if (start > nextAddress)
                        tally.add(Kind::AddressGap, lineNumber);
                    else if (start >= lastStart)
                        tally.add(Kind::AddressOverlap, lineNumber);
                    else
                        tally.add(Kind::AddressBack, lineNumber);
                }
                haveData = true;
                lastStart = start;
                nextAddress = start + std::uint64_t(count);
            }
            break;
        case 0x01:
            sawEnd = true;
            break;
        case 0x02:
        case 0x04:
            if (count >= 2 && digits >= 12) {
                const int high = byteAt(line, 9);
                const int low = byteAt(line, 11);
                if ((high | low) >= 0) {
                    const std::uint64_t value = std::uint64_t(high) << 8 | std::uint64_t(low);
                    base = type == 0x02 ? value << 4 : value << 16;
                }
            }
            break;
        case 0x03:
        case 0x05:
            break;
        default:
            tally.add(Kind::UnknownType, lineNumber);
            break;
        }
    }

    if (!sawEnd)
        tally.add(Kind::NoEndOfFile, std::max(lastRecordLine, 1));
    if (!vectorsSumToZero(image))
        tally.add(Kind::VectorsDoNotSum, 0);
    return tally.list();
}

namespace {

QString englishText(Kind kind)
{
    switch (kind) {
    case Kind::BadChecksum:
        return QStringLiteral("the record's checksum does not match its bytes");
    case Kind::NotARecord:
        return QStringLiteral("not a HEX record (a record is ':' and then pairs of hexadecimal "
                              "digits, as many as its byte count says)");
    case Kind::NoEndOfFile:
        return QStringLiteral("no end-of-file record (the file may have been cut short)");
    case Kind::RecordsAfterEnd:
        return QStringLiteral("records after the end-of-file record");
    case Kind::AddressGap:
        return QStringLiteral("the data record leaves a gap after the one before it; the image "
                              "closes the gap, so what follows lands at a wrong address");
    case Kind::AddressOverlap:
        return QStringLiteral("the data record overlaps the one before it");
    case Kind::AddressBack:
        return QStringLiteral("the data record goes back below the one before it; the image "
                              "keeps file order, so it lands at a wrong address");
    case Kind::UnknownType:
        return QStringLiteral("a record type other than 00-05; its data do not reach the image");
    case Kind::VectorsDoNotSum:
        return QStringLiteral("the eight boot vectors at image offsets 0x00-0x1C do not sum to "
                              "zero: the third and fourth lines of the file do not hold the "
                              "first 32 bytes of the program");
    }
    return {};
}

QString portugueseText(Kind kind)
{
    switch (kind) {
    case Kind::BadChecksum:
        return QStringLiteral("a soma de verificação do registro não confere com os seus bytes");
    case Kind::NotARecord:
        return QStringLiteral("a linha não é um registro HEX válido");
    case Kind::NoEndOfFile:
        return QStringLiteral("o arquivo não tem o registro de fim de arquivo");
    case Kind::RecordsAfterEnd:
        return QStringLiteral("há registros depois do registro de fim de arquivo");
    case Kind::AddressGap:
        return QStringLiteral("há uma lacuna entre os endereços dos registros de dados");
    case Kind::AddressOverlap:
        return QStringLiteral("um registro de dados se sobrepõe ao anterior");
    case Kind::AddressBack:
        return QStringLiteral("um registro de dados volta a um endereço anterior");
    case Kind::UnknownType:
        return QStringLiteral("o arquivo tem um tipo de registro desconhecido");
    case Kind::VectorsDoNotSum:
        return QStringLiteral("os vetores de inicialização (0x00 a 0x1C da imagem) não somam zero: "
                              "a terceira e a quarta linhas do arquivo não contêm os primeiros "
                              "32 bytes do programa");
    }
    return {};
}

} // namespace

QString describe(const Finding& finding)
{
    const QString text = englishText(finding.kind);
    if (finding.line == 0)
        return text;
    const QString where = finding.count > 1
        ? QStringLiteral("line %1 (and %2 more)").arg(finding.line).arg(finding.count - 1)
        : QStringLiteral("line %1").arg(finding.line);
    return where + QStringLiteral(": ") + text;
}

QString logLine(const Finding& finding)
{
    QString line = QStringLiteral("Atenção: ") + portugueseText(finding.kind);
    if (finding.line == 0)
        return line;
    if (finding.count > 1)
        return line + QStringLiteral(" (linha %1 e mais %2)").arg(finding.line).arg(finding.count - 1);
    return line + QStringLiteral(" (linha %1)").arg(finding.line);
}

} // namespace HexIntegrity
