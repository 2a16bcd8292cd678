#include "image/PreparedFirmware.h"

#include "image/HexImage.h"
#include "protocol/Errors.h"

#include <QFile>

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
    if (lines.bytes().isEmpty())
        throw VelumetError(QStringLiteral("is empty"));
    if (!lines.at(0).startsWith(':'))
        throw VelumetError(QStringLiteral("is not an Intel HEX file: its first line does not start with ':'"));
    const bool takeDigests = digests == FirmwareDigests::Take;
    if (takeDigests)
        f.fileSha256 = Sha256(lines.bytes());
    logAdd(QStringLiteral("Calculando o CheckSum"));
    HexImage::CalcChecksum(lines);
    f.checkWord = QString::fromLatin1(lines.at(3).toByteArray().mid(17, 8));
    logAdd(QStringLiteral("Gerando o arquivo binário"));
    f.image = HexImage::Hex2BinFile(lines);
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
