#pragma once
// Line settings of a host terminal device through Linux's termios2 interface, which takes
// any bit rate (not only those of the classic speed table). Kept apart from <termios.h>,
// whose struct of the same name clashes with the kernel's.
#include <array>
#include <string>

#include "hw/endpoint.h"

namespace host {

// A device's settings as they were, to put back when we let go of it.
struct TtySaved {
    std::array<unsigned char, 64> bytes{};
    bool valid = false;
};

TtySaved tty_save(int fd);
void tty_restore(int fd, const TtySaved& saved);
// tty_restore on the bytes of a valid TtySaved, safe in a signal handler (for the guard).
void tty_put_back(int fd, const void* saved_bytes);
// The UART's rate and character format as the device's speed and format: a rate within
// half a percent of a classic one uses it, any other goes as a custom rate; 1.5 stop bits
// become 2, mark and space parity the sticky-parity flags.
bool tty_set_format(int fd, const hw::LineFormat& f);
// The character-format bits of the control flags for `f` (size, parity, stop bits).
unsigned tty_format_flags(const hw::LineFormat& f);
// The device's output speed in bit/s (0 when it cannot be read).
unsigned tty_speed(int fd);

}  // namespace host
