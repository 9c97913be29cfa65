// The hardware probes of the setup dialog: is there a UART at an address, is an IRQ free.
#include "hw/io_regs.h"
#include "linetap/setup/setup.h"

namespace linetap {

namespace {

using Uart = hw::UartRegs;
using Pic = hw::PicRegs;

constexpr std::uint8_t kFifoOnClearedTrigger14 =
    Uart::kFcrEnable | Uart::kFcrClearRx | Uart::kFcrClearTx | Uart::kFcrTrigger14;

// Ports below this belong to the system board: the interrupt controllers (20-21, A0-A1),
// the timer (40-43), the keyboard controller (60-64), DMA and the rest. A probe writes
// every register it covers, so it must reach none of them.
constexpr unsigned kFirstCardPort = 0x100;

// True when the eight registers at `base` reach a system-board port, counting the ones
// that wrap past FFFF to the bottom of the port space.
bool covers_system_ports(std::uint16_t base) {
    return base < kFirstCardPort || base + Uart::kRegisterCount - 1u > 0xFFFFu;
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

    pc.outb(reg(Uart::kLcr), Uart::kLcrDlab);
    pc.outb(reg(Uart::kDll), 0x0C);
    pc.outb(reg(Uart::kDlm), 0x00);
    pc.outb(reg(Uart::kLcr), Uart::kLcr8N1);
    pc.outb(reg(Uart::kIirFcr), Uart::kFcrEnable | Uart::kFcrTrigger14);
    pc.outb(reg(Uart::kMcr), Uart::kLoop);
    lt.uart_qc = 1;
    pc.outb(reg(Uart::kIirFcr), kFifoOnClearedTrigger14);

    // Empties a 16-byte FIFO and any stale byte.
    for (int i = 0; i < 16; ++i) {
        pc.delay(10);
        pc.inb(reg(Uart::kRbrThr));
    }

    for (std::uint8_t v = 1; v <= 9; ++v) {
        pc.outb(reg(Uart::kRbrThr), v);
        pc.delay(10);
        if (pc.inb(reg(Uart::kRbrThr)) != v) {
            lt.uart_qc = 0;
            break;
        }
    }

    struct LineCheck {
        std::uint8_t mcr;
        std::uint8_t expect;  // of the CTS and DSR bits
    };
    constexpr LineCheck checks[] = {
        {Uart::kLoop | Uart::kDtr, Uart::kDsr},
        {Uart::kLoop | Uart::kRts, Uart::kCts},
        {Uart::kLoop | Uart::kDtr | Uart::kRts, Uart::kCts | Uart::kDsr},
        {Uart::kLoop, 0},
    };
    int passed = 0;
    for (const LineCheck& c : checks) {
        pc.outb(reg(Uart::kMcr), c.mcr);
        std::uint8_t msr = pc.inb(reg(Uart::kMsr));
        bool ok =
            c.expect == 0 ? (msr & (Uart::kCts | Uart::kDsr)) == 0 : (msr & c.expect) == c.expect;
        if (ok) ++passed;
    }
    if (passed < 4) lt.uart_qc = 0;

    pc.outb(reg(Uart::kMcr), 0x00);
    pc.outb(reg(Uart::kIirFcr), kFifoOnClearedTrigger14);
}

// A line whose mask bit is set is served by nobody and may be taken.
void irq_test(Linetap& lt, std::int16_t irq_select) {
    std::uint8_t mask;
    std::uint8_t value;
    if (irq_select < 8) {
        mask = static_cast<std::uint8_t>(1u << irq_select);
        value = lt.pc.inb(Pic::kMasterMask);
    } else {
        mask = static_cast<std::uint8_t>(1u << (irq_select - 8));
        value = lt.pc.inb(Pic::kSlaveMask);
    }
    lt.irq_passed = (value & mask) != 0 ? 1 : 0;
}

}  // namespace linetap
