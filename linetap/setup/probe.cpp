// The hardware probes of the setup dialog: is there a UART at an address, is an IRQ free.
#include "linetap/setup/setup.h"

namespace linetap {

namespace {

// Register offsets from a UART's base address.
constexpr int kData = 0, kDivisorHigh = 1, kFifoControl = 2, kLineControl = 3, kModemControl = 4,
              kModemStatus = 6;

constexpr std::uint8_t kDivisorLatch = 0x80;
constexpr std::uint8_t kEightNoneOne = 0x03;
constexpr std::uint8_t kFifoOnTrigger14 = 0xC1;
constexpr std::uint8_t kFifoOnClearedTrigger14 = 0xC7;
constexpr std::uint8_t kLoop = 0x10, kDtr = 0x01, kRts = 0x02;
constexpr std::uint8_t kCts = 0x10, kDsr = 0x20;

constexpr std::uint16_t kMasterMask = 0x21, kSlaveMask = 0xA1;

constexpr int kUartRegisters = 8;
// Ports below this belong to the system board: the interrupt controllers (20-21, A0-A1),
// the timer (40-43), the keyboard controller (60-64), DMA and the rest. A probe writes
// every register it covers, so it must reach none of them.
constexpr unsigned kFirstCardPort = 0x100;

// True when the eight registers at `base` reach a system-board port, counting the ones
// that wrap past FFFF to the bottom of the port space.
bool covers_system_ports(std::uint16_t base) {
    return base < kFirstCardPort || base + kUartRegisters - 1u > 0xFFFFu;
}

}  // namespace

// Programs the UART at `base` into internal loopback, checks that data and the modem-control
// lines come back, and leaves it at 9600 8N1 with its FIFO on and the loopback off. A base
// whose registers reach system-board ports is never written: no UART is found there.
void addr_test(Linetap& lt, std::uint16_t base) {
    plat::Pc& pc = lt.pc;
    if (covers_system_ports(base)) {
        lt.uart_qc = 0;
        return;
    }
    auto reg = [base](int offset) { return static_cast<std::uint16_t>(base + offset); };

    pc.outb(reg(kLineControl), kDivisorLatch);
    pc.outb(reg(kData), 0x0C);
    pc.outb(reg(kDivisorHigh), 0x00);
    pc.outb(reg(kLineControl), kEightNoneOne);
    pc.outb(reg(kFifoControl), kFifoOnTrigger14);
    pc.outb(reg(kModemControl), kLoop);
    lt.uart_qc = 1;
    pc.outb(reg(kFifoControl), kFifoOnClearedTrigger14);

    // Empties a 16-byte FIFO and any stale byte.
    for (int i = 0; i < 16; ++i) {
        pc.delay(10);
        pc.inb(reg(kData));
    }

    for (std::uint8_t v = 1; v <= 9; ++v) {
        pc.outb(reg(kData), v);
        pc.delay(10);
        if (pc.inb(reg(kData)) != v) {
            lt.uart_qc = 0;
            break;
        }
    }

    struct LineCheck {
        std::uint8_t mcr;
        std::uint8_t expect;  // of the CTS and DSR bits
    };
    constexpr LineCheck checks[] = {
        {kLoop | kDtr, kDsr},
        {kLoop | kRts, kCts},
        {kLoop | kDtr | kRts, kCts | kDsr},
        {kLoop, 0},
    };
    int passed = 0;
    for (const LineCheck& c : checks) {
        pc.outb(reg(kModemControl), c.mcr);
        std::uint8_t msr = pc.inb(reg(kModemStatus));
        bool ok = c.expect == 0 ? (msr & (kCts | kDsr)) == 0 : (msr & c.expect) == c.expect;
        if (ok) ++passed;
    }
    if (passed < 4) lt.uart_qc = 0;

    pc.outb(reg(kModemControl), 0x00);
    pc.outb(reg(kFifoControl), kFifoOnClearedTrigger14);
}

// A line whose mask bit is set is served by nobody and may be taken.
void irq_test(Linetap& lt, std::int16_t irq_select) {
    std::uint8_t mask;
    std::uint8_t value;
    if (irq_select < 8) {
        mask = static_cast<std::uint8_t>(1u << irq_select);
        value = lt.pc.inb(kMasterMask);
    } else {
        mask = static_cast<std::uint8_t>(1u << (irq_select - 8));
        value = lt.pc.inb(kSlaveMask);
    }
    lt.irq_passed = (value & mask) != 0 ? 1 : 0;
}

}  // namespace linetap
