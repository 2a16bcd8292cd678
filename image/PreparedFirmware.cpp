#include "image/PreparedFirmware.h"

#include "image/HexImage.h"
#include "protocol/Errors.h"

#include <QFile>

#include <openssl/evp.h>

// SHA-256 through OpenSSL, which uses the processor's SHA instructions where
// it has them: a few milliseconds for a large firmware file, where Qt's own
// implementation of this version takes most of a dry run's time.
QByteArray Sha256(QByteArrayView bytes)
{
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), size_t(bytes.size()), reinterpret_cast<unsigned char*>(digest.data()), &size,
                   EVP_sha256(), nullptr) != 1)
        throw VelumetError(QStringLiteral("SHA-256 indisponível"));
    digest.truncate(size);
    return digest;
}

PreparedFirmware PrepareFirmware(const QString& hexPath, int blockSize,
                                 const std::function<void(const QString&)>& logAdd)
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
    f.fileSha256 = Sha256(lines.bytes());
    logAdd(QStringLiteral("Calculando o CheckSum"));
    HexImage::CalcChecksum(lines);
    f.checkWord = QString::fromLatin1(lines.at(3).toByteArray().mid(17, 8));
    logAdd(QStringLiteral("Gerando o arquivo binário"));
    f.image = HexImage::Hex2BinFile(lines);
    f.imageSha256 = Sha256(f.image);

    // The loader's lines: each block line replaces the one before it, so the
    // log keeps only the last.
    logAdd(QStringLiteral("Carregando arquivo"));
    f.blocks = HexImage::CutBlocks(f.image, blockSize);
    const int count = f.blockCount();
    if (count > 0)
        logAdd(QStringLiteral("Carregando Bloco %1 de %1").arg(count));
    logAdd(QStringLiteral("Arquivo carregado com sucesso"));

    f.findings = HexIntegrity::Check(lines.bytes(), f.image);
    return f;
}
