#pragma once
#include <cstdint>

namespace hw {

// Machine time in microseconds since the machine was switched on.
using Micros = std::int64_t;

constexpr Micros kMillisecond = 1000;
constexpr Micros kSecond = 1000000;

// The PC's timer tick (IRQ 0, INT 08h): the timer chip's 1193182 Hz input divided by
// 65536, about 18.2 ticks a second. tick_time(n) is when the n-th tick comes, counted from
// the tick's start; kTick is one tick's length, 54925 us.
constexpr Micros tick_time(std::int64_t n) {
    return n * 65536 * kSecond / 1193182;
}
constexpr Micros kTick = tick_time(1);

}  // namespace hw
