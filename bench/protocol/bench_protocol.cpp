// Cost of building one frame for a full block, in both formats, and of the CRC alone.
// Run: bench_protocol [--benchmark_filter=...]

#include "protocol/OrvaneUtils.h"

#include <benchmark/benchmark.h>

using namespace OrvaneUtils;

namespace {

// Fills the payload with a fixed pattern, so every run measures the same bytes. As 31 is odd, the
// values (7, 38, 69, ...) go through all 256 before repeating; a 512-byte block holds each one
// twice.
QByteArray block(int size)
{
    // Left unfilled because the loop below writes every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + 7) & 0xFF);
    return bytes;
}

void BM_CreateFrameCrc(benchmark::State& state)
{
    // Built before the timed loop, so its cost is not measured.
    const QByteArray data = block(static_cast<int>(state.range(0)));
    int number = 0;
    for (auto _ : state) {
        // The number goes up on each pass, so successive frames are not identical.
        QByteArray frame = CreateFrameCrc(ComputerClass, 0, 1, 0xAA, 0, 1,
                                          static_cast<std::uint8_t>(FirmwareCommand),
                                          ++number, 300, data);
        benchmark::DoNotOptimize(frame.constData());
    }
    // Counts 16 bytes on top of the payload: 528 per pass for a 512-byte block.
    state.SetBytesProcessed(state.iterations() * (data.size() + 16));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateFrameCrc)->Arg(512)->Arg(4096);

void BM_CreateFrameBcc(benchmark::State& state)
{
    const QByteArray data = block(static_cast<int>(state.range(0)));
    int number = 0;
    for (auto _ : state) {
        QByteArray frame = CreateFrameBcc(data, 1, ++number, 300);
        benchmark::DoNotOptimize(frame.constData());
    }
    // Here 10 bytes are added, giving 522 for a 512-byte block.
    state.SetBytesProcessed(state.iterations() * (data.size() + 10));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateFrameBcc)->Arg(512)->Arg(4096);

void BM_CalcCrc16(benchmark::State& state)
{
    const QByteArray data = block(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(CalcCrc16(data));
    // No frame is built here, so only the payload counts.
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_CalcCrc16)->Arg(512);

void BM_DecodeFrameCrc(benchmark::State& state)
{
    // Built once outside the loop, with a single ACK byte as payload, so only decoding is timed.
    const QByteArray frame = CreateFrameCrc(0xAA, 0, 1, ComputerClass, 0, 1,
                                            static_cast<std::uint8_t>(FirmwareCommand), 1, 1,
                                            QByteArray(1, ACK));
    for (auto _ : state) {
        TFrameCRC decoded = DecodeFrameCrc(frame);
        benchmark::DoNotOptimize(decoded.Data.constData());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeFrameCrc);

} // namespace

BENCHMARK_MAIN();
