#pragma once
// A firmware file prepared for sending by a program without a window, loaded
// and cut by the window's own steps (FirmwareLoad), which say their log lines:
// HEX lines, boot-vector check word, binary image, blocks, plus what a report
// needs to identify it and the integrity findings that say whether a device
// can start it.

#include "image/HexIntegrity.h"
#include "protocol/Errors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

struct PreparedFirmware {
    QString hexPath;
    QByteArray fileSha256;                     // of the HEX file's bytes (raw digest); empty when skipped
    QByteArray image;                          // the binary image
    QByteArray imageSha256;                    // raw digest; empty when skipped
    QString checkWord;                         // the eight digits written at image offset 0x14; empty when none fits
    QStringList warnings;                      // what was read past (a byte-order mark)
    int blockSize = 0;
    int blockCount = 0;                        // blocks of blockSize bytes, the last filled up
    QVector<HexIntegrity::Finding> findings;   // empty for a sound file

    // The block table a transfer sends: entry 0 empty, entries 1..blockCount
    // each blockSize bytes.
    QVector<QByteArray> blockTable;
    const QVector<QByteArray>& blocks() const { return blockTable; }
    // How many 0xFF bytes fill up the last block: the device receives the
    // image and then these.
    qsizetype fillBytes() const { return qsizetype(blockCount) * blockSize - image.size(); }
};

// The raw SHA-256 digest of `bytes`, the one digest of our reports and state files.
QByteArray Sha256(QByteArrayView bytes);

// Whether the digests are taken: a run that writes no report or state needs
// none, and for a large file they are a good part of the preparing time.
enum class FirmwareDigests { Take, Skip };

// Refuses, with a VelumetError that says what the file is, text that cannot
// be a HEX firmware file: empty, UTF-16, no ':' on its first record line,
// fewer than four lines.
void CheckHexText(const HexImage::HexText& lines);
// The text of a bad digit for our own programs, naming its line and character.
QString digitErrorText(const EConvertError& e, const HexImage::HexText& lines);

// Throws VelumetError with the text the window would show (a file that
// cannot be opened leaves the log empty, as in the window), except for what
// CheckHexText refuses and for bad digits, which name their line; both said
// after the first log line. Of the cut's progress lines only the last is
// logged, as only the last stays in the window's log.
PreparedFirmware PrepareFirmware(const QString& hexPath, int blockSize,
                                 const std::function<void(const QString&)>& logAdd,
                                 FirmwareDigests digests = FirmwareDigests::Take);
