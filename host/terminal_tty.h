#pragma once
#include <termios.h>

namespace host {

// Key input straight from the terminal (edge::raw_keys); `saved` gets the modes found.
bool enter_raw_input(int fd, termios& saved);

// The terminal's size in cells; false when the fd is no terminal.
bool terminal_size(int fd, int& cols, int& rows);

}  // namespace host
