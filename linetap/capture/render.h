#pragma once
// One captured byte as the data windows show it and as a capture file stores it.
#include <cstdint>
#include <string>

#include "linetap/linetap.h"

namespace linetap {

// Writes byte `b` in format `type` (0 ASCII, 1 bit view, 2 HEX) at the cursor with the
// current-colours write, inside the current window, and returns the columns it used.
// `bit_gap` is the number of blanks after the eight digits of the bit view. The four bytes
// the console would act on (7, 8, 10, 13) show in ASCII as a shade block on black in a
// colour of their own; the colours `fg` on `bg` are set again afterwards.
int render_byte(Linetap& lt, std::uint8_t b, int type, int bit_gap, int fg, int bg);

// The capture-file entry of byte `b` in format `type`: the byte itself, eight "0"/"1"
// digits (most significant first), or two lower-case hexadecimal digits.
std::string file_entry(std::uint8_t b, int type);

}  // namespace linetap
