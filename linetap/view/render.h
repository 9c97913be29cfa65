#pragma once
// How the viewers put captured bytes and capture-file entries on the screen (in the
// format's cells at (x, y), yellow on black), and the keys that move them.
#include <cstdint>

#include "linetap/formats.h"

namespace linetap {

void show_byte(Linetap& lt, const Format& f, std::uint8_t b, int x, int y);
void show_entry(Linetap& lt, const Format& f, const char* chars, int x, int y);

// What a viewer does with a key byte: Down and PgDn move the window start on by one row or
// eight while there is more to show (`more`), Up and PgUp back, not before the start; Tab
// and Esc leave.
enum class ViewStep { kOther, kMoved, kLeave };
ViewStep view_step(std::uint8_t key, long& start, long row, bool more);

}  // namespace linetap
