#pragma once
#include <termios.h>

namespace host {

// The terminal's size in cells; false when the fd is no terminal.
bool terminal_size(int fd, int& cols, int& rows);

}  // namespace host
