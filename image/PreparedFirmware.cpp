#include "image/PreparedFirmware.h"

#include "image/FirmwareLoad.h"
#include "image/HexImage.h"
#include "protocol/Errors.h"

#include <QCryptographicHash>

#include <optional>
#include <utility>

QByteArray Sha256(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

void CheckHexText(const HexImage::HexText& lines)
{
    if (lines.bytes().isEmpty())
        throw VelumetError(QStringLiteral("is empty"));
    if (lines.encoding() == HexImage::HexText::Encoding::Utf16)
        throw VelumetError(QStringLiteral("is UTF-16 text: save it as ASCII (in PowerShell, "
                                          "Out-File -Encoding ascii; in an editor, \"Save as\" ASCII or UTF-8)"));
    qsizetype first = 0;
    while (first < lines.size() && lines.at(first).isEmpty())
        ++first;
    if (first == lines.size())
        throw VelumetError(QStringLiteral("is blank: every line of it is empty"));
    if (!lines.at(first).startsWith(':'))
        throw VelumetError(QStringLiteral("is not an Intel HEX file: line %1 does not start with ':' (a record "
                                          "is ':' and then pairs of hexadecimal digits)")
                               .arg(first + 1));
    if (lines.size() < 4)
        throw VelumetError(QStringLiteral("is too short to be a firmware file: %1 line%2, where an Intel HEX "
                                          "firmware file has at least four (its data records and the end-of-file "
                                          "record)")
                               .arg(lines.size())
                               .arg(lines.size() == 1 ? QString() : QStringLiteral("s")));
}

QString digitErrorText(const EConvertError& e, const HexImage::HexText& lines)
{
    if (e.line() <= 0)
        return e.text();
    const QByteArrayView line = lines.asRead(e.line() - 1);
    QString text = QStringLiteral("line %1").arg(e.line());
    if (e.column() > 0 && e.column() <= line.size()) {
        const auto c = static_cast<unsigned char>(line[e.column() - 1]);
        const QString shown = c >= 0x20 && c < 0x7F ? QStringLiteral("'%1'").arg(QChar(c))
                                                    : QStringLiteral("byte 0x%1").arg(c, 2, 16, QLatin1Char('0'));
        text += QStringLiteral(", character %1: %2 is not a hexadecimal digit").arg(e.column()).arg(shown);
    } else {
        text += QStringLiteral(": a character that is not a hexadecimal digit");
    }
    return text + QStringLiteral(" (") + e.text() + QStringLiteral(")");
}

namespace {

// A program's log cannot take a line back once it is said: the cut's latest
// line is held until the next one comes, and dropped when the cut removes it,
// so that only the progress line that stays is said. The blocks go to the table.
class ProgramCut : public BlockCutListener {
public:
    ProgramCut(const std::function<void(const QString&)>& logAdd, QVector<QByteArray>& table)
        : m_logAdd(logAdd), m_table(table) {}
    void logAdd(const QString& line) override
    {
        sayHeld();
        m_held = line;
    }
    void logRemove(const QString& line) override
    {
        if (m_held && m_held->compare(line, Qt::CaseInsensitive) == 0)
            m_held.reset();
    }
    void counted(int blockCount) override
    {
        m_table.clear();
        m_table.reserve(blockCount + 1);
        m_table.append(QByteArray());
    }
    void blockCut(int, qint64, QByteArray block) override { m_table.append(std::move(block)); }
    void sayHeld()
    {
        if (m_held)
            m_logAdd(*std::exchange(m_held, std::nullopt));
    }

private:
    const std::function<void(const QString&)>& m_logAdd;
    QVector<QByteArray>& m_table;
    std::optional<QString> m_held;
};

} // namespace

PreparedFirmware PrepareFirmware(const QString& hexPath, int blockSize,
                                 const std::function<void(const QString&)>& logAdd, FirmwareDigests digests)
{
    PreparedFirmware f;
    f.hexPath = hexPath;
    f.blockSize = blockSize;

    // The file is read once: its lines view the bytes the digest is taken of.
    HexImage::HexText lines;
    LoadedFirmware loaded;
    try {
        loaded = LoadFirmware(hexPath, blockSize, lines, logAdd, {}, [&f](const HexImage::HexText& read) {
            // Said plainly here, where the window, reading the file by the same
            // steps, would only come to an index or digit error further on.
            CheckHexText(read);
            if (read.encoding() == HexImage::HexText::Encoding::Utf8WithMark)
                f.warnings << QStringLiteral("starts with a UTF-8 byte-order mark; it was skipped");
        });
    } catch (const EConvertError& e) {
        throw VelumetError(digitErrorText(e, lines));
    }
    f.image = std::move(loaded.image);
    f.checkWord = QString::fromLatin1(loaded.checkWord);
    f.blockCount = loaded.blockCount;
    f.findings = std::move(loaded.findings);
    if (digests == FirmwareDigests::Take) {
        f.fileSha256 = Sha256(lines.bytes());
        f.imageSha256 = Sha256(f.image);
    }

    ProgramCut cut(logAdd, f.blockTable);
    try {
        CutIntoBlocks(f.image, blockSize, cut);
    } catch (...) {
        cut.sayHeld();
        throw;
    }
    cut.sayHeld();
    return f;
}
