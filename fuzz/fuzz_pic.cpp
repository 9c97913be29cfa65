// The interrupt controller pair under random register writes and line changes: the INT
// output always says "an unmasked request above everything in service is waiting".
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "hw/machine.h"

namespace {

// Levels are walked from bit 0, the highest priority, and the in-service bit is tested before the
// request bit, so a request at a level already in service does not count. With IRR 0x12 and IMR
// 0x02, pending is 0x10: true at n = 4 if ISR is 0, but false at n = 2 if ISR is 0x04.
bool should_request(hw::Pic& p) {
    std::uint8_t pending = p.irr() & static_cast<std::uint8_t>(~p.imr());
    for (int n = 0; n < 8; ++n) {
        if (p.isr() & (1u << n)) return false;
        if (pending & (1u << n)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hw::Machine m;
    // Each step takes two bytes, so an odd last byte is ignored. Op 0x84 is 132, and 132 % 6 = 0
    // with the top bit set: a write to port 0xA0.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        std::uint8_t op = data[i], v = data[i + 1];
        switch (op % 6) {
            case 0:
                m.out(static_cast<std::uint16_t>(op & 0x80 ? 0xA0 : 0x20), v);
                break;
            case 1:
                m.out(static_cast<std::uint16_t>(op & 0x80 ? 0xA1 : 0x21), v);
                break;
            case 2:
                m.set_irq(v & 15, v & 0x80);
                break;
            case 3:
                if (m.master().output()) {
                    // Level 2 is the cascade input, so the slave has to acknowledge too.
                    if (m.master().acknowledge() == 2) m.slave().acknowledge();
                }
                break;
            case 4:
                (void)m.in(static_cast<std::uint16_t>(op & 0x80 ? 0xA0 : 0x20));
                break;
            default:
                (void)m.in(static_cast<std::uint16_t>(op & 0x80 ? 0xA1 : 0x21));
        }
        if (m.master().output() != should_request(m.master())) std::abort();
        if (m.slave().output() != should_request(m.slave())) std::abort();
        if (m.master().line(2) != m.slave().output()) std::abort();
    }
    return 0;
}
