#include "image/PreparedFirmware.h"

#include "image/HexImage.h"
#include "protocol/Errors.h"

#include <QCryptographicHash>
#include <QFile>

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

PreparedFirmware PrepareFirmware(const QString& hexPath, int blockSize,
                                 const std::function<void(const QString&)>& logAdd, FirmwareDigests digests)
{
    PreparedFirmware f;
    f.hexPath = hexPath;
    f.blockSize = blockSize;
    {
        // A file that cannot be opened fails before the first log line.
        QFile probe(hexPath);
        if (!probe.open(QIODevice::ReadOnly))
            throw EFileError(probe.errorString());
    }

    // The file is read once: its lines view the bytes the digest is taken of.
    HexImage::HexText lines;
    logAdd(QStringLiteral("Carregando o arquivo .hex"));
    HexImage::ReadHexLines(hexPath, lines);
    // Said plainly here, where the window, reading the file by the same
    // steps, would only come to an index or digit error further on.
    CheckHexText(lines);
    if (lines.encoding() == HexImage::HexText::Encoding::Utf8WithMark)
        f.warnings << QStringLiteral("starts with a UTF-8 byte-order mark; it was skipped");
    const bool takeDigests = digests == FirmwareDigests::Take;
    if (takeDigests)
        f.fileSha256 = Sha256(lines.bytes());
    try {
        logAdd(QStringLiteral("Calculando o CheckSum"));
        f.checkWord = QString::fromLatin1(HexImage::CalcChecksum(lines));
        logAdd(QStringLiteral("Gerando o arquivo binário"));
        f.image = HexImage::Hex2BinFile(lines);
    } catch (const EConvertError& e) {
        throw VelumetError(digitErrorText(e, lines));
    }
    if (takeDigests)
        f.imageSha256 = Sha256(f.image);

    // The loader's lines: each block line replaces the one before it, so the
    // log keeps only the last.
    logAdd(QStringLiteral("Carregando arquivo"));
    f.blockCount = HexImage::BlockCountFor(f.image.size(), blockSize);
    if (f.blockCount > 0)
        logAdd(QStringLiteral("Carregando Bloco %1 de %1").arg(f.blockCount));
    logAdd(QStringLiteral("Arquivo carregado com sucesso"));

    f.findings = HexIntegrity::Check(lines, f.image);
    return f;
}

QVector<QByteArray> PreparedFirmware::blocks() const
{
    return HexImage::CutBlocks(image, blockSize);
}
