#include "driver/device_line.h"

namespace vanto {

namespace {

constexpr std::uint8_t kCr = 0x0D, kLf = 0x0A;

struct Scan {
    const std::uint8_t* text;
    std::size_t len;
    std::size_t at = 0;

    bool done() const { return at >= len; }
    std::uint8_t peek() const { return text[at]; }
};

bool line_end(std::uint8_t c) {
    return c == kCr || c == kLf;
}

// Digits as the line gives them: nothing is checked, so any byte counts as some digit.
std::uint8_t hex_digit(std::uint8_t c) {
    if (c <= '9') return static_cast<std::uint8_t>(c - 48);
    return static_cast<std::uint8_t>((c & 0xDF) - 55);
}

// Reads a value up to one of its terminators; returns the terminator, or CR at the end of
// the bytes. The scan stands after the terminator.
std::uint8_t read_value(Scan& s, bool decimal, bool comma_ends, std::uint16_t& value) {
    value = 0;
    while (!s.done()) {
        std::uint8_t c = s.peek();
        ++s.at;
        if (c == ' ' || line_end(c) || (comma_ends && c == ',')) return c;
        if (decimal) {  // (code - 48) in 16 bits: "," adds -4, so "/I1," is IRQ 6
            value = static_cast<std::uint16_t>(value * 10 + (c - 48));
        } else {
            value = static_cast<std::uint16_t>(value * 16 + hex_digit(c));
        }
    }
    return kCr;
}

// /M or /S: first value, optionally "," and the second (the vector register's block).
bool board_option(Scan& s, int board, LineOptions& opts) {
    std::uint16_t value = 0;
    std::uint8_t end = read_value(s, false, true, value);
    if (value != 0) opts.board_base[board] = value;
    if (end == ',') {
        end = read_value(s, false, false, value);
        if (value != 0) opts.vect_port[board] = static_cast<std::uint16_t>(value + 2);
    }
    return !line_end(end);
}

bool irq_option(Scan& s, LineOptions& opts) {
    std::uint16_t value = 0;
    std::uint8_t end = read_value(s, true, false, value);
    if (irq_accepted(value)) {
        opts.irq_number = value;
    } else {
        ++opts.bad_irq_messages;
    }
    return !line_end(end);
}

}  // namespace

bool irq_accepted(std::uint16_t irq) {
    switch (irq) {
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 10:
        case 11:
        case 12:
        case 15:
            return true;
        default:
            return false;
    }
}

void parse_device_line(const std::uint8_t* text, std::size_t len, bool two_boards,
                       LineOptions& opts) {
    Scan s{text, len};
    bool more = true;
    while (more && !s.done()) {
        std::uint8_t c = s.peek();
        ++s.at;
        if (line_end(c)) return;
        if (c != '/') continue;
        if (s.done() || s.peek() == kCr) return;
        std::uint8_t letter = static_cast<std::uint8_t>(s.peek() & 0xDF);
        ++s.at;
        if (letter == 'M') {
            more = board_option(s, 0, opts);
        } else if (letter == 'S' && two_boards) {
            more = board_option(s, 1, opts);
        } else if (letter == 'I') {
            more = irq_option(s, opts);
        } else {
            return;
        }
    }
}

}  // namespace vanto
