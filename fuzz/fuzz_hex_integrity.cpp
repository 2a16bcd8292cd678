// The integrity check on any file: it ends, lists each kind of finding once,
// in line order with the image's finding last, at lines the file has. And the
// other way round: the same bytes written as a sound HEX file (the way the
// toolchain writes one) give no finding at all.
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
    const qsizetype lineCount = bytes.count('\n') + (bytes.isEmpty() || bytes.endsWith('\n') ? 0 : 1);

    const auto findings = HexIntegrity::Check(bytes, bytes.left(64));
    QSet<int> kinds;
    int previous = 0;
    for (const HexIntegrity::Finding& f : findings) {
        FUZZ_REQUIRE(!kinds.contains(int(f.kind)));
        kinds.insert(int(f.kind));
        FUZZ_REQUIRE(f.count >= 1);
        FUZZ_REQUIRE(f.line >= 0 && f.line <= std::max<qsizetype>(lineCount, 1));
        FUZZ_REQUIRE((f.line == 0) == (f.kind == HexIntegrity::Kind::VectorsDoNotSum));
        const int key = f.line == 0 ? INT_MAX : f.line;
        FUZZ_REQUIRE(key >= previous);
        previous = key;
        FUZZ_REQUIRE(!HexIntegrity::describe(f).isEmpty());
        FUZZ_REQUIRE(HexIntegrity::logLine(f).startsWith(QStringLiteral("Atenção: ")));
    }

    // The bytes as the image of a sound file: the check word makes its
    // vectors sum to zero, and nothing else may be found. (An image shorter
    // than the vector table cannot be sound.)
    if (bytes.size() < 32)
        return 0;
    const QByteArray sound = HexRecords::file(bytes).toLatin1();
    HexImage::HexText lines(sound);
    HexImage::CalcChecksum(lines);
    const QByteArray image = HexImage::Hex2BinFile(lines);
    FUZZ_REQUIRE(HexIntegrity::Check(lines, image).isEmpty());
    return 0;
}
