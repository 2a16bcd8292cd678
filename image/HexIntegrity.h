#pragma once
// What is wrong with a HEX file that the conversion itself lets through.
// The conversion reads data records in file order and ignores addresses,
// record checksums and the end-of-file record, so a damaged or foreign file
// still becomes an image; these findings say why a device may not start it.
// Pure: no file, no thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVector>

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
};

struct Finding {
    Kind kind;
    int line = 0;     // the first line (from 1) where it occurs; 0 for the image
};

// The findings for a file, from its bytes as they are on disk (before the
// check word is written), and the image built from it.
QVector<Finding> Check(QByteArrayView fileBytes, const QByteArray& image);

// For our own programs' messages, in English: "line 187: no end-of-file record".
QString describe(const Finding& finding);

// For the window's log, in Portuguese:
// "Atenção: o arquivo não tem o registro de fim de arquivo (linha 187)".
QString logLine(const Finding& finding);

} // namespace HexIntegrity
