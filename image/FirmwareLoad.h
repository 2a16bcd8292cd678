#pragma once
// Loading a firmware file, the same steps for the window and for the programs
// without one. First the file: its lines read, the boot-vector check word
// written, the binary image made, its integrity checked and its blocks
// counted, each step announced in the log before it runs. Then the cut: the
// image in blocks, with the loader's own log lines. The window cuts on the
// block loader's thread (TChargeBlocks), the programs on their own.

#include "image/HexImage.h"
#include "image/HexIntegrity.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

using LoadLog = std::function<void(const QString& line)>;
// Called between the steps and between the parts of a long one, so that a
// caller on the window's thread lets it draw and answer meanwhile.
using LoadBreathe = std::function<void()>;
// What a front end says about the text read, before the check word is
// computed: it refuses the text by throwing, and may log what it read past.
using LoadTextCheck = std::function<void(const HexImage::HexText& lines)>;

struct LoadedFirmware {
    QByteArray image;                          // the binary image
    QByteArray checkWord;                      // the eight digits written; empty when the image is too short
    int blockCount = 0;                        // blocks of the block size, the last filled up
    QVector<HexIntegrity::Finding> findings;   // empty for a sound file
};

// Reads the file at `path` into `lines` (replacing what they held) and makes
// its image. A file that cannot be opened fails before the first log line
// (EFileError with the file system's message). The steps' own failures pass
// through as they are: EListError for a file shorter than four lines,
// EConvertError for a bad digit, VelumetError for a block size out of range.
// When a step fails, `lines` keeps what the steps before it left there.
LoadedFirmware LoadFirmware(const QString& path, int blockSize, HexImage::HexText& lines, const LoadLog& logAdd,
                            const LoadBreathe& breathe = {}, const LoadTextCheck& checkText = {});

// Whoever cuts the image hears, in order: the cut starting, the size of the
// table, every block, and the log lines the cut says as it goes.
class BlockCutListener {
public:
    virtual ~BlockCutListener() = default;
    virtual void logAdd(const QString& line) = 0;
    // Removes the first log line equal to the text (case ignored), if any.
    virtual void logRemove(const QString& line) = 0;
    // Before the blocks are counted.
    virtual void started(qint64 imageSize) { (void)imageSize; }
    // Before the first block; throwing refuses the cut.
    virtual void counted(int blockCount) { (void)blockCount; }
    // Entry `index` (1..blockCount), exactly blockSize bytes; `cutSoFar` image
    // bytes are in the blocks given so far.
    virtual void blockCut(int index, qint64 cutSoFar, QByteArray block) = 0;
    // Asked before each block: true ends the cut with a VelumetError.
    virtual bool stopRequested() const { return false; }
};

// Cuts the image into blocks of `blockSize` bytes, the last filled up with
// 0xFF, and logs "Carregando arquivo", one "Carregando Bloco k de N" line per
// block that replaces the one before it, and "Arquivo carregado com sucesso".
// Throws VelumetError for a block size out of range; a throw leaves the
// success line unsaid.
void CutIntoBlocks(const QByteArray& image, int blockSize, BlockCutListener& listener);
