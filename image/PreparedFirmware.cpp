#include "image/PreparedFirmware.h"

#include "image/HexImage.h"
#include "protocol/Errors.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringList>

PreparedFirmware PrepareFirmware(const QString& hexPath, int blockSize,
                                 const std::function<void(const QString&)>& logAdd)
{
    PreparedFirmware f;
    f.hexPath = hexPath;
    f.blockSize = blockSize;
    QByteArray fileBytes;
    {
        QFile file(hexPath);
        if (!file.open(QIODevice::ReadOnly))
            throw EFileError(file.errorString());
        fileBytes = file.readAll();
    }
    f.fileSha256 = QCryptographicHash::hash(fileBytes, QCryptographicHash::Sha256);

    QStringList lines;
    logAdd(QStringLiteral("Carregando o arquivo .hex"));
    HexImage::ReadHexLines(hexPath, lines);
    logAdd(QStringLiteral("Calculando o CheckSum"));
    HexImage::CalcChecksum(lines);
    f.checkWord = lines.at(3).mid(17, 8);
    logAdd(QStringLiteral("Gerando o arquivo binário"));
    f.image = HexImage::Hex2BinFile(lines);
    f.imageSha256 = QCryptographicHash::hash(f.image, QCryptographicHash::Sha256);

    // The loader's lines: each block line replaces the one before it, so the
    // log keeps only the last.
    logAdd(QStringLiteral("Carregando arquivo"));
    f.blocks = HexImage::CutBlocks(f.image, blockSize);
    const int count = f.blockCount();
    if (count > 0)
        logAdd(QStringLiteral("Carregando Bloco %1 de %1").arg(count));
    logAdd(QStringLiteral("Arquivo carregado com sucesso"));

    f.findings = HexIntegrity::Check(fileBytes, f.image);
    return f;
}
