#pragma once
// How long a serial line takes to carry bytes. Every character is a start
// bit, eight data bits and a stop bit (8N1): ten bit times.

#include <QtGlobal>

#include <chrono>

namespace WireTime {

constexpr int BitsPerCharacter = 10;

// The line's time for `bytes` at `baud` bit/s, rounded up to the microsecond;
// nothing for a rate that is not positive.
constexpr std::chrono::microseconds of(qint64 bytes, int baud)
{
    if (baud <= 0 || bytes <= 0)
        return std::chrono::microseconds(0);
    const qint64 bitMicros = bytes * BitsPerCharacter * 1000000;
    return std::chrono::microseconds((bitMicros + baud - 1) / baud);
}

// The same in whole milliseconds, rounded up.
constexpr qint64 ms(qint64 bytes, int baud)
{
    return (of(bytes, baud).count() + 999) / 1000;
}

} // namespace WireTime
