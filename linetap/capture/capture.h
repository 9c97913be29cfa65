#pragma once
// Receive handlers, the live-mode start dialog and the three live modes.
#include <cstdint>

#include "linetap/linetap.h"

namespace linetap {

// The live modes by their value of `host`, as the command line and the summary name them.
constexpr const char* kModeNames[] = {"monitor", "host", "transparent"};

void com1_intrp(Linetap& lt);
void com2_intrp(Linetap& lt);
// What a handler does with one received byte of port 1 or 2: stores it in the port's ring
// (wrapping, and marking the ring full), counts it and, in monitor mode, relays it.
void store_received(Linetap& lt, int port, std::uint8_t b);
// Empties both rings and zeroes their counters, as every live mode starts.
void reset_rings(Linetap& lt);
void confirm(Linetap& lt);
void main_1(Linetap& lt);     // monitor mode
void main_host(Linetap& lt);  // host and transparent modes

}  // namespace linetap
