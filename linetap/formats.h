#pragma once
// The presentation formats: how a captured byte shows on the screen and what a capture file
// stores for it. The live modes, the viewers, the format chooser and the live-mode dialog
// all read this one table; a format is one row.
#include <cstdint>
#include <iterator>
#include <string>

#include "linetap/linetap.h"

namespace linetap {

// Characters of one byte in any format: on the screen and in a capture file.
constexpr int kMaxFormatChars = 8;

struct Format {
    const char* label;  // in the chooser and the live-mode dialog, six cells
    const char* name;   // on the command line (--view)
    int cells;          // screen cells of one byte: its characters, then blanks
    int host_cells;     // the same in the narrower panes of host mode
    int chars;          // characters of one byte, on the screen and in a capture file
    int bytes_per_row;  // bytes on one 60-cell row of a viewer window
    // The character is the byte itself: the bytes the console would act on (7, 8, 10, 13)
    // show as a shade block in a colour of their own.
    bool raw;
    // The byte's characters on the screen, and in a capture file (`chars` of each).
    void (*screen)(Linetap& lt, std::uint8_t b, char* out);
    void (*file)(std::uint8_t b, char* out);
};

extern const Format kFormats[];
extern const int kFormatCount;

// The format `type_y` selects (the first one for a value outside the table).
const Format& format_of(const Linetap& lt);

// Writes byte `b` at the cursor with the current-colours write, inside the current window,
// in `cells` cells (its characters, then blanks), and returns `cells`. After a marked
// control byte the colours `fg` on `bg` are set again.
int render_byte(Linetap& lt, const Format& f, std::uint8_t b, int cells, int fg, int bg);
// The same for the characters of one capture-file entry, shown as they are stored.
int render_entry(Linetap& lt, const Format& f, const char* chars, int cells, int fg, int bg);

// The capture-file entry of byte `b`.
std::string file_entry(const Format& f, std::uint8_t b);

}  // namespace linetap
