#include "image/HexIntegrity.h"

#include "protocol/Errors.h"
#include "protocol/OrvaneUtils.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

namespace HexIntegrity {

namespace {

constexpr int KindCount = int(Kind::NotArm7) + 1;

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
    void add(Kind kind, int line, std::uint64_t value = 0, Looks looks = Looks::Unknown)
    {
        Slot& slot = slots_[int(kind)];
        if (slot.count++ == 0) {
            slot.line = line;
            slot.value = value;
            slot.looks = looks;
        }
    }

    QVector<Finding> list() const
    {
        QVector<Finding> found;
        for (int k = 0; k < KindCount; ++k)
            if (slots_[k].count > 0)
                found.append(Finding{Kind(k), slots_[k].line, slots_[k].count, slots_[k].value, slots_[k].looks});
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
        std::uint64_t value = 0;
        Looks looks = Looks::Unknown;
    };
    std::array<Slot, KindCount> slots_{};
};

// The lines whose records hold the check word's bytes, when the file already
// carries the check word there: their record checksums may be stale.
std::array<qsizetype, 4> linesHoldingCheckWord(const HexImage::HexText& lines)
{
    std::array<qsizetype, 4> held{-1, -1, -1, -1};
    try {
        const HexImage::VectorTable table = HexImage::ReadVectorTable(lines, HexImage::LineVersion::AsRead);
        const auto word = HexImage::CheckWordFor(table.bytes);
        if (!word)
            return held;
        for (int k = 0; k < 4; ++k)
            if (static_cast<unsigned char>(table.bytes[HexImage::CheckWordOffset + k]) != (*word)[k])
                return held;
        for (int k = 0; k < 4; ++k)
            held[size_t(k)] = table.checkWord[k].line;
    } catch (const EConvertError&) {
        // the intake fails on that digit anyway
    }
    return held;
}

std::uint32_t wordAt(const QByteArray& image, int offset)
{
    std::uint32_t value = 0;
    for (int b = 0; b < 4; ++b) {
        const qsizetype at = offset + b;
        const auto byte = at < image.size() ? static_cast<unsigned char>(image[at]) : 0xFFu;
        value |= std::uint32_t(byte) << (8 * b);
    }
    return value;
}

// The eight little-endian words at image offsets 0x00-0x1C, as the device
// receives them: a shorter image is filled up with 0xFF like its last block.
bool vectorsSumToZero(const QByteArray& image)
{
    std::uint32_t sum = 0;
    for (int offset = 0; offset < HexImage::VectorTableSize; offset += 4)
        sum += wordAt(image, offset);
    return sum == 0;
}

// An ARM7 exception vector is an ARM instruction that is always executed (a
// branch, or a load into pc): condition field 0xE. The reserved vector at
// 0x14 holds the check word.
bool startsWithArm7Vectors(const QByteArray& image)
{
    for (int offset = 0; offset < HexImage::VectorTableSize; offset += 4)
        if (offset != HexImage::CheckWordOffset && wordAt(image, offset) >> 28 != 0xE)
            return false;
    return true;
}

Looks looksOf(const QByteArray& image)
{
    const std::uint32_t first = wordAt(image, 0);
    const std::uint32_t second = wordAt(image, 4);
    // A Cortex-M table: the initial stack pointer in RAM, then the reset
    // handler's address with the Thumb bit set.
    if (first % 4 == 0 && first >= 0x10000000u && first < 0x40000000u && (second & 1) != 0)
        return Looks::CortexM;
    // AVR: a table of jmp (two words each) or rjmp instructions.
    const auto half = [&](int at) { return wordAt(image, at) & 0xFFFFu; };
    const auto isJmp = [](std::uint32_t h) { return (h & 0xFE0Eu) == 0x940Cu; };
    const auto isRjmp = [](std::uint32_t h) { return (h & 0xF000u) == 0xC000u; };
    if ((isJmp(half(0)) && isJmp(half(4))) || (isRjmp(half(0)) && isRjmp(half(2))))
        return Looks::Avr;
    // 8051: a long jump at the reset address, then the interrupt vectors every 8 bytes from 3.
    if (static_cast<unsigned char>(image[0]) == 0x02)
        return Looks::Intel8051;
    return Looks::Unknown;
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

    const std::array<qsizetype, 4> holdingCheckWord = linesHoldingCheckWord(lines);
    const auto holdsCheckWord = [&](qsizetype i) {
        return std::find(holdingCheckWord.begin(), holdingCheckWord.end(), i) != holdingCheckWord.end();
    };
    bool sawData = false;

    int lastRecordLine = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int lineNumber = int(i + 1);
        if (breathe && lineNumber % BreatheEveryLines == 0)
            breathe();
        // Blanks around a record are not part of the line.
        const QByteArrayView line = lines.asRead(i);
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
        else if ((sum & 0xFF) != 0 && !holdsCheckWord(i))
            tally.add(Kind::BadChecksum, lineNumber);

        // What the record claims to be counts even when it is cut short: a
        // half-copied record must not make the next one look like a gap.
        const std::uint64_t address = std::uint64_t(addressHigh) << 8 | std::uint64_t(addressLow);
        switch (type) {
        case 0x00:
            if (count > 0) {
                const std::uint64_t start = base + address;
                if (!sawData && start != 0)
                    tally.add(Kind::NotAtZero, lineNumber, start);
                sawData = true;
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
    if (image.size() < HexImage::VectorTableSize)
        tally.add(Kind::NoVectorTable, 0, std::uint64_t(image.size()));
    else if (!startsWithArm7Vectors(image))
        tally.add(Kind::NotArm7, 0, 0, looksOf(image));
    if (image.size() >= HexImage::CheckWordOffset + 4 && !vectorsSumToZero(image))
        tally.add(Kind::VectorsDoNotSum, 0);
    return tally.list();
}

namespace {

QString hexAddress(std::uint64_t address)
{
    return QStringLiteral("0x") + QStringLiteral("%1").arg(address, 8, 16, QLatin1Char('0')).toUpper();
}

QString englishText(const Finding& finding)
{
    switch (finding.kind) {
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
        return QStringLiteral("the eight boot vectors at image offsets 0x00-0x1C do not sum to zero");
    case Kind::NotAtZero:
        return QStringLiteral("the program's data start at %1; an LPC2000 program starts at 0").arg(hexAddress(finding.value));
    case Kind::NoVectorTable:
        return QStringLiteral("the file's data hold only %1 bytes; an ARM7 program starts with its "
                              "32-byte vector table at 0x00-0x1F")
            .arg(finding.value);
    case Kind::NotArm7: {
        const QString text = QStringLiteral("the image does not start with ARM7 exception vectors "
                                            "(ARM instructions at 0x00-0x1C): this is not an ARM7/LPC2000 program");
        switch (finding.looks) {
        case Looks::CortexM:
            return text + QStringLiteral(" but a Cortex-M one (its vector table holds a stack address in RAM first)");
        case Looks::Avr:
            return text + QStringLiteral("; it looks like an AVR program (a table of jmp instructions)");
        case Looks::Intel8051:
            return text + QStringLiteral("; it looks like an 8051 program (a long jump at 0)");
        case Looks::Unknown:
            break;
        }
        return text;
    }
    }
    return {};
}

QString portugueseText(const Finding& finding)
{
    switch (finding.kind) {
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
        return QStringLiteral("os vetores de inicialização (0x00 a 0x1C da imagem) não somam zero");
    case Kind::NotAtZero:
        return QStringLiteral("os dados do programa começam em %1; um programa LPC2000 começa em 0")
            .arg(hexAddress(finding.value));
    case Kind::NoVectorTable:
        return QStringLiteral("os dados do arquivo têm só %1 bytes; um programa ARM7 começa com a "
                              "tabela de vetores de 32 bytes (0x00 a 0x1F)")
            .arg(finding.value);
    case Kind::NotArm7: {
        const QString text = QStringLiteral("a imagem não começa com os vetores de exceção ARM7: "
                                            "não é um programa ARM7/LPC2000");
        switch (finding.looks) {
        case Looks::CortexM:
            return text + QStringLiteral(" (parece um programa Cortex-M)");
        case Looks::Avr:
            return text + QStringLiteral(" (parece um programa AVR)");
        case Looks::Intel8051:
            return text + QStringLiteral(" (parece um programa 8051)");
        case Looks::Unknown:
            break;
        }
        return text;
    }
    }
    return {};
}

} // namespace

QString describe(const Finding& finding)
{
    const QString text = englishText(finding);
    if (finding.line == 0)
        return text;
    const QString where = finding.count > 1
        ? QStringLiteral("line %1 (and %2 more)").arg(finding.line).arg(finding.count - 1)
        : QStringLiteral("line %1").arg(finding.line);
    return where + QStringLiteral(": ") + text;
}

QString logLine(const Finding& finding)
{
    QString line = QStringLiteral("Atenção: ") + portugueseText(finding);
    if (finding.line == 0)
        return line;
    if (finding.count > 1)
        return line + QStringLiteral(" (linha %1 e mais %2)").arg(finding.line).arg(finding.count - 1);
    return line + QStringLiteral(" (linha %1)").arg(finding.line);
}

QString remedy(const QVector<Finding>& findings)
{
    for (const Finding& f : findings) {
        switch (f.kind) {
        case Kind::NotAtZero:
        case Kind::NotArm7:
            return QStringLiteral("choose the firmware built for this device: an ARM7/LPC2000 program linked "
                                  "for address 0");
        case Kind::NoVectorTable:
            return QStringLiteral("the file is not a whole program: choose the complete firmware file");
        default:
            break;
        }
    }
    return {};
}

} // namespace HexIntegrity
