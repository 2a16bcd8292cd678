#pragma once
// The firmware image prepared as the window prepares it, with the window's
// log lines: HEX lines, boot-vector checksum, binary image, blocks.

#include <QByteArray>
#include <QString>
#include <QVector>
#include <functional>

// The block table: entry 0 empty, entries 1..N each blockSize bytes.
// Throws VelumetError with the text the window would show.
QVector<QByteArray> PrepareImage(const QString& hexPath, int blockSize,
                                 const std::function<void(const QString&)>& logAdd);
