#pragma once
#include <cstdint>

namespace hw {

// Machine time in microseconds since the machine was switched on.
using Micros = std::int64_t;

constexpr Micros kMillisecond = 1000;
constexpr Micros kSecond = 1000000;

}  // namespace hw
