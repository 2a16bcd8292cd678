#include "tools/cli/PrepareImage.h"

#include "image/HexImage.h"
#include "protocol/Errors.h"

#include <QFile>
#include <QStringList>

QVector<QByteArray> PrepareImage(const QString& hexPath, int blockSize,
                                 const std::function<void(const QString&)>& logAdd)
{
    {
        // A file that cannot be opened leaves the log empty, as in the window.
        QFile probe(hexPath);
        if (!probe.open(QIODevice::ReadOnly))
            throw EFileError(probe.errorString());
    }
    QStringList lines;
    logAdd(QStringLiteral("Carregando o arquivo .hex"));
    HexImage::ReadHexLines(hexPath, lines);
    logAdd(QStringLiteral("Calculando o CheckSum"));
    HexImage::CalcChecksum(lines);
    logAdd(QStringLiteral("Gerando o arquivo binário"));
    const QByteArray image = HexImage::Hex2BinFile(lines);

    // The loader's lines: each block line replaces the one before it, so the
    // log keeps only the last.
    logAdd(QStringLiteral("Carregando arquivo"));
    const QVector<QByteArray> blocks = HexImage::CutBlocks(image, blockSize);
    const int count = int(blocks.size()) - 1;
    if (count > 0)
        logAdd(QStringLiteral("Carregando Bloco %1 de %1").arg(count));
    logAdd(QStringLiteral("Arquivo carregado com sucesso"));
    return blocks;
}
