#pragma once
// Raw terminal modes, the one place they are spelled out.
#include <termios.h>

namespace edge {

// Key input straight from a terminal: no echo, no line editing, no signal keys (Ctrl-C,
// Ctrl-Z and Ctrl-\ arrive as bytes), no XON/XOFF, 8-bit bytes, a read returns each byte.
// Output processing is left alone: the terminal's own newline handling stays.
void raw_keys(termios& t);
// A line that passes bytes through both ways untouched: the input side of raw_keys and no
// output processing. The line's speed and character format stay as they are.
void raw_line(termios& t);

}  // namespace edge
