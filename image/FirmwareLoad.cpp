#include "image/FirmwareLoad.h"

#include "protocol/Errors.h"

#include <QFile>

#include <algorithm>

namespace {

void breatheIf(const LoadBreathe& breathe)
{
    if (breathe)
        breathe();
}

QString blockLine(int index, int count)
{
    return QStringLiteral("Carregando Bloco ") + QString::number(index) + QStringLiteral(" de ")
           + QString::number(count);
}

} // namespace

LoadedFirmware LoadFirmware(const QString& path, int blockSize, HexImage::HexText& lines, const LoadLog& logAdd,
                            const LoadBreathe& breathe, const LoadTextCheck& checkText)
{
    lines.clear();
    {
        // A file that cannot be opened fails here, before the log.
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly))
            throw EFileError(probe.errorString());
    }
    logAdd(QStringLiteral("Carregando o arquivo .hex"));
    breatheIf(breathe);
    HexImage::ReadHexLines(path, lines, breathe); // a large file is read in parts, breathing between them
    if (checkText)
        checkText(lines);

    LoadedFirmware loaded;
    logAdd(QStringLiteral("Calculando o CheckSum"));
    breatheIf(breathe);
    loaded.checkWord = HexImage::CalcChecksum(lines);

    logAdd(QStringLiteral("Gerando o arquivo binário"));
    breatheIf(breathe);
    loaded.image = HexImage::Hex2BinFile(lines, breathe);
    // The lines keep the file's bytes as they were read, before the check word.
    loaded.findings = HexIntegrity::Check(lines, loaded.image, breathe);
    loaded.blockCount = HexImage::BlockCountFor(loaded.image.size(), blockSize);
    return loaded;
}

void CutIntoBlocks(const QByteArray& image, int blockSize, BlockCutListener& listener)
{
    listener.logAdd(QStringLiteral("Carregando arquivo"));
    const qint64 imageSize = image.size();
    listener.started(imageSize);
    const int count = HexImage::BlockCountFor(imageSize, blockSize);
    listener.counted(count);
    for (int index = 1; index <= count; ++index) {
        if (listener.stopRequested())
            throw VelumetError(QStringLiteral("Carga interrompida"));
        QByteArray block = HexImage::BlockOf(image, index, blockSize);
        listener.blockCut(index, std::min<qint64>(qint64(index) * blockSize, imageSize), std::move(block));
        // Only the latest progress line stays in the log.
        if (index > 1)
            listener.logRemove(blockLine(index - 1, count));
        listener.logAdd(blockLine(index, count));
    }
    listener.logAdd(QStringLiteral("Arquivo carregado com sucesso"));
}
