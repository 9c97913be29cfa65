/*
 * Asks the kernel for the window size; on failure or a zero dimension, cols and rows stay
 * untouched.
 */
#include "host/terminal_tty.h"

#include <sys/ioctl.h>

namespace host {

bool terminal_size(int fd, int& cols, int& rows) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    cols = ws.ws_col;
    rows = ws.ws_row;
    return true;
}

}  // namespace host
