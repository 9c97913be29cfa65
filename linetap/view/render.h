#pragma once
// How the viewers put captured bytes and capture-file entries on the screen: in the
// format's cells at (x, y), yellow on black.
#include <cstdint>

#include "linetap/formats.h"

namespace linetap {

void show_byte(Linetap& lt, const Format& f, std::uint8_t b, int x, int y);
void show_entry(Linetap& lt, const Format& f, const char* chars, int x, int y);

}  // namespace linetap
