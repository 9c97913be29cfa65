#pragma once
// How the viewers put captured bytes and capture-file entries on the screen.
#include <cstdint>

#include "linetap/linetap.h"

namespace linetap {

// Screen cells of one byte in each format, and capture-file characters of one entry.
constexpr int kCellsPerByte[3] = {1, 10, 3};
constexpr int kEntryChars[3] = {1, 8, 2};

// One byte in format `type` at (x, y), yellow on black; the four control bytes the console
// would act on show as a shade block in a colour of their own.
void show_byte(Linetap& lt, int type, std::uint8_t b, int x, int y);
// Format 0 of one character, as show_byte; used for the file viewer's format-0 entries.
void show_char_cell(Linetap& lt, std::uint8_t b, int x, int y);

}  // namespace linetap
