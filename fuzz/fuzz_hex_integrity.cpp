// The integrity check on any file: it ends, lists each kind of finding once,
// in line order with the image's finding last, at lines the file has. And the
// other way round: the same bytes, with ARM7 vectors, written as a sound HEX
// file (the way the toolchain writes one) give no finding at all.
//
// Input: the file's bytes; the first 64 of them also stand for the image.
// No application object is needed.

#include "FuzzCheck.h"
#include "../tests/support/HexRecords.h"
#include "image/HexImage.h"
#include "image/HexIntegrity.h"

#include <QSet>

#include <climits>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype lineCount = HexImage::HexText(bytes).size();

    const auto findings = HexIntegrity::Check(bytes, bytes.left(64));
    QSet<int> kinds;
    int previous = 0;
    for (const HexIntegrity::Finding& f : findings) {
        FUZZ_REQUIRE(!kinds.contains(int(f.kind)));
        kinds.insert(int(f.kind));
        FUZZ_REQUIRE(f.count >= 1);
        FUZZ_REQUIRE(f.line >= 0 && f.line <= std::max<qsizetype>(lineCount, 1));
        using K = HexIntegrity::Kind;
        FUZZ_REQUIRE((f.line == 0) == (f.kind == K::VectorsDoNotSum || f.kind == K::NoVectorTable || f.kind == K::NotArm7));
        const int key = f.line == 0 ? INT_MAX : f.line;
        FUZZ_REQUIRE(key >= previous);
        previous = key;
        FUZZ_REQUIRE(!HexIntegrity::describe(f).isEmpty());
        FUZZ_REQUIRE(HexIntegrity::logLine(f).startsWith(QStringLiteral("Atenção: ")));
    }

    // The bytes as the image of a sound file, its vectors branch instructions
    // as an ARM7 program's are: the check word makes them sum to zero, and
    // nothing else may be found. (An image shorter than the vector table
    // cannot be sound.)
    if (bytes.size() < 32)
        return 0;
    const QByteArray program = HexRecords::withArm7Vectors(bytes);
    const QByteArray sound = HexRecords::file(program).toLatin1();
    HexImage::HexText lines(sound);
    HexImage::CalcChecksum(lines);
    const QByteArray image = HexImage::Hex2BinFile(lines);
    FUZZ_REQUIRE(HexIntegrity::Check(lines, image).isEmpty());
    return 0;
}
