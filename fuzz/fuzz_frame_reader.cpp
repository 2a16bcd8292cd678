// The device side's frame reader on any byte stream, in both formats: it must
// consume the stream in steps that never go past its end, and every frame it
// accepts must be exactly what the program's own encoder makes of the fields
// read. Then the other way round: a frame the encoder makes from the input
// must be read back whole, field by field.
//
// Input: a byte of format and addresses (bit 0 CRC16), then the stream.

#include "FuzzCheck.h"
#include "protocol/FrameReader.h"
#include "protocol/OrvaneUtils.h"

#include <cstdint>

namespace {


QByteArray encode(FrameFormat format, const FrameReader::Frame& f)
{
    if (format == FrameFormat::Bcc)
        return OrvaneUtils::CreateFrameBcc(f.data, f.panel, f.number, f.count);
    return OrvaneUtils::CreateFrameCrc(f.srcClass, f.srcGroup, f.srcId, f.dstClass, f.dstGroup,
                                       f.dstId, f.command, f.number, f.count, f.data);
}

void readWholeStream(QByteArray stream, FrameFormat format)
{
    while (!stream.isEmpty()) {
        const FrameReader::Result r = FrameReader::read(stream, format);
        FUZZ_REQUIRE(r.skipped >= 0 && r.skipped <= r.consumed && r.consumed <= stream.size());
        if (r.frame) {
            const FrameReader::Frame& f = *r.frame;
            FUZZ_REQUIRE(f.raw == stream.mid(r.skipped, r.consumed - r.skipped));
            FUZZ_REQUIRE(f.raw.startsWith(QByteArray("\x01\x02", 2)));
            FUZZ_REQUIRE(f.raw.size() >= FrameReader::headerSize(format) + FrameReader::trailerSize(format));
            // The encoder writes only FirmwareCommand in BCC frames.
            if (f.ok() && (format == FrameFormat::Crc16 || f.command == std::uint8_t(OrvaneUtils::FirmwareCommand)))
                FUZZ_REQUIRE(encode(format, f) == f.raw);
        } else {
            // Bytes before a frame start are dropped; the start itself waits for the rest.
            FUZZ_REQUIRE(r.consumed == r.skipped);
            if (r.consumed == 0)
                return;
        }
        stream.remove(0, r.consumed);
    }
}

void readBackEncoded(const QByteArray& data, FrameFormat format, std::uint8_t seed)
{
    FrameReader::Frame sent;
    sent.panel = seed;
    sent.srcClass = OrvaneUtils::ComputerClass;
    sent.srcGroup = seed & 0x1F;
    sent.srcId = seed >> 3;
    sent.dstClass = OrvaneUtils::ClassCode(seed % 11);
    sent.dstGroup = seed >> 2;
    sent.dstId = seed & 7;
    sent.command = std::uint8_t(OrvaneUtils::FirmwareCommand);
    sent.number = std::uint8_t(data.size());
    sent.count = std::uint8_t(seed * 7);
    sent.data = data;
    const QByteArray frame = encode(format, sent);

    // Garbage before the frame (without SOH, so that it holds no frame start),
    // and the first bytes of a following frame after it.
    const QByteArray garbage = data.left(seed % 5).replace(OrvaneUtils::SOH, '\0');
    const QByteArray stream = garbage + frame + QByteArray("\x01\x02", 2);
    const FrameReader::Result r = FrameReader::read(stream, format);
    FUZZ_REQUIRE(r.frame && r.frame->ok() && r.frame->raw == frame);
    FUZZ_REQUIRE(r.skipped == garbage.size());
    const FrameReader::Frame& got = *r.frame;
    FUZZ_REQUIRE(got.data == sent.data && got.number == sent.number && got.count == sent.count);
    FUZZ_REQUIRE(got.command == sent.command);
    if (format == FrameFormat::Bcc) {
        FUZZ_REQUIRE(got.panel == sent.panel);
    } else {
        FUZZ_REQUIRE(got.srcClass == sent.srcClass && got.srcGroup == sent.srcGroup && got.srcId == sent.srcId);
        FUZZ_REQUIRE(got.dstClass == sent.dstClass && got.dstGroup == sent.dstGroup && got.dstId == sent.dstId);
    }
    FUZZ_REQUIRE(r.consumed == stream.size() - 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const FrameFormat format = (data[0] & 1) ? FrameFormat::Crc16 : FrameFormat::Bcc;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    readWholeStream(stream, format);
    readBackEncoded(stream, format, data[0]);
    return 0;
}
