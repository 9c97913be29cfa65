#include "edge/raw_mode.h"

namespace edge {

namespace {
// Bytes come in as they are, each one as it arrives.
void raw_input(termios& t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}
}  // namespace

void raw_keys(termios& t) {
    raw_input(t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
}

void raw_line(termios& t) {
    raw_input(t);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
}

}  // namespace edge
