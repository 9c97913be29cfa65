#pragma once
// The driver's device-line options: /M and /S (hexadecimal board addresses) and /I
// (decimal IRQ). A pure function of the line's bytes, so it can be fuzzed on its own.
#include <cstddef>
#include <cstdint>

namespace vanto {

struct LineOptions {
    std::uint16_t irq_number = 5;
    std::uint16_t board_base[2] = {0x180, 0x280};
    std::uint16_t vect_port[2] = {0x1C2, 0x2C2};
    int bad_irq_messages = 0;  // one "...Bad IRQ" message is due for each
};

bool irq_accepted(std::uint16_t irq);

// Scans `len` bytes of a device line (the driver's path, then its options) into `opts`,
// which holds the values in force before. CR or LF ends the scan; so does the end of the
// bytes. `two_boards` accepts /S.
void parse_device_line(const std::uint8_t* text, std::size_t len, bool two_boards,
                       LineOptions& opts);

}  // namespace vanto
