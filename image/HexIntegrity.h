#pragma once
// What is wrong with a HEX file that the conversion itself lets through.
// The conversion reads data records in file order and ignores addresses,
// record checksums and the end-of-file record, so a damaged or foreign file
// still becomes an image; these findings say why a device may not start it.
// Pure: no file, no thread.

#include "image/HexImage.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVector>

#include <cstdint>
#include <functional>

namespace HexIntegrity {

enum class Kind {
    BadChecksum,      // a record's checksum does not match its bytes
    NotARecord,       // no ':' first, an odd digit count, or fewer data digits than announced
    NoEndOfFile,      // no end-of-file record
    RecordsAfterEnd,  // records after the end-of-file record
    AddressGap,       // a data record starts after the end of the one before
    AddressOverlap,   // a data record starts inside the one before
    AddressBack,      // a data record starts below the one before
    UnknownType,      // a record type other than 00-05
    VectorsDoNotSum,  // the eight words at image offsets 0x00-0x1C do not sum to zero
    NotAtZero,        // the first data record's address is not 0
    NoVectorTable,    // the image is shorter than the 32-byte vector table
    NotArm7,          // the image does not start with ARM7 exception vectors
};

// What a vector table that is no ARM7 one looks like, where that is easy to tell.
enum class Looks { Unknown, CortexM, Avr, Intel8051 };

struct Finding {
    Kind kind;
    int line = 0;     // the first line (from 1) where it occurs; 0 for the image
    int count = 1;    // how many lines show it (1 for the image)
    std::uint64_t value = 0;      // NotAtZero: the address; NoVectorTable: the image's size
    Looks looks = Looks::Unknown; // NotArm7
};

// The findings for a file, from its lines as they are on disk (before the
// check word is written), and the image built from it. One finding per kind,
// at the first line showing it, in line order; the image's finding last.
// Empty lines and blanks after a record change nothing in the image and are
// no finding. A record whose checksum is stale only because it already holds
// the check word (a file patched earlier by a tool that left the record
// checksum alone) is no finding either. `breathe`, when
// given, is called every few tens of thousands of lines, so that a caller on
// the window's thread can let it draw during a large file.
QVector<Finding> Check(const HexImage::HexText& lines, const QByteArray& image,
                       const std::function<void()>& breathe = {});
// The same for a file's bytes, cut into lines as the intake cuts them.
QVector<Finding> Check(QByteArrayView fileBytes, const QByteArray& image);

// For our own programs' messages, in English: "line 187: no end-of-file record".
QString describe(const Finding& finding);

// What to do instead of sending, for findings that sending anyway cannot
// mend (a program for another device, a table that is not there); empty when
// every finding leaves the technician the choice to send anyway.
QString remedy(const QVector<Finding>& findings);

// For the window's log, in Portuguese:
// "Atenção: o arquivo não tem o registro de fim de arquivo (linha 187)".
QString logLine(const Finding& finding);

} // namespace HexIntegrity
