/*
 * Reads a terminal device's termios2 settings, changes the rate and character-format bits, and
 * writes them back with the rest as it was read. Saved settings are the raw struct kept as bytes,
 * which tty_restore and tty_put_back copy out again.
 */
#include "host/tty_termios.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cmath>
#include <cstring>

namespace host {

namespace {

// tty_save copies the whole struct into the byte array, so a larger struct would overrun it.
static_assert(sizeof(termios2) <= sizeof(TtySaved::bytes));

struct ClassicRate {
    unsigned rate;
    unsigned code;
};

constexpr ClassicRate kClassicRates[] = {
    {50, B50},       {75, B75},        {110, B110},   {134, B134},     {150, B150},
    {200, B200},     {300, B300},      {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},    {9600, B9600}, {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}};

bool get(int fd, termios2& t) {
    return ioctl(fd, TCGETS2, &t) == 0;
}
bool set(int fd, const termios2& t) {
    return ioctl(fd, TCSETS2, &t) == 0;
}

void set_rate(termios2& t, double rate) {
    // Clears the codes of both directions; with no code of its own, the input rate follows the
    // output rate.
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    for (const auto& c : kClassicRates) {
        // For 9600 the margin is 48, so 9615 is set as 9600, while 10400 matches no entry and goes
        // out through BOTHER as 10400.
        if (std::fabs(rate - c.rate) <= c.rate * 0.005) {
            t.c_cflag |= c.code;
            t.c_ispeed = t.c_ospeed = c.rate;
            return;
        }
    }
    t.c_cflag |= BOTHER;
    t.c_ispeed = t.c_ospeed = static_cast<unsigned>(std::lround(rate));
}

tcflag_t size_flag(int data_bits) {
    switch (data_bits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        default:
            return CS8;
    }
}

// CMSPAR makes the parity bit constant, and PARODD then picks mark over space. A letter not listed
// means no parity.
tcflag_t parity_flags(char parity) {
    switch (parity) {
        case 'O':
            return PARENB | PARODD;
        case 'E':
            return PARENB;
        case 'M':
            return PARENB | CMSPAR | PARODD;
        case 'S':
            return PARENB | CMSPAR;
        default:
            return 0;
    }
}

}  // namespace

TtySaved tty_save(int fd) {
    TtySaved s;
    termios2 t{};
    if (get(fd, t)) {
        std::memcpy(s.bytes.data(), &t, sizeof t);
        s.valid = true;
    }
    return s;
}

void tty_restore(int fd, const TtySaved& saved) {
    if (saved.valid) tty_put_back(fd, saved.bytes.data());
}

void tty_put_back(int fd, const void* saved_bytes) {
    termios2 t{};
    std::memcpy(&t, saved_bytes, sizeof t);
    set(fd, t);
}

bool tty_set_format(int fd, const hw::LineFormat& f) {
    termios2 t{};
    if (!get(fd, t)) return false;
    set_rate(t, f.bit_rate());
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    t.c_cflag |= tty_format_flags(f);
    return set(fd, t);
}

// Stop bits are counted in halves: 2 is one stop bit, while 3 and 4 both set CSTOPB.
unsigned tty_format_flags(const hw::LineFormat& f) {
    return size_flag(f.data_bits) | parity_flags(f.parity) | (f.stop_halves > 2 ? CSTOPB : 0);
}

unsigned tty_speed(int fd) {
    termios2 t{};
    return get(fd, t) ? t.c_ospeed : 0;
}

}  // namespace host
