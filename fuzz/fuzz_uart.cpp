// The UART model under random register reads and writes, bytes, breaks and modem line
// changes on its connector, and time passing. Checked all along: the receive FIFO holds
// 0-16 characters (at most one without FIFOs), the interrupt output is what the last
// change report said, and IIR names a cause that is enabled and pending, in priority
// order, and "none" only when no enabled cause is pending.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "hw/endpoints/plugs.h"
#include "hw/machine.h"
#include "hw/uart.h"

namespace {

using hw::Uart;

constexpr std::uint8_t kErrors = Uart::kOe | Uart::kPe | Uart::kFe | Uart::kBi;

void check(bool ok) {
    if (!ok) std::abort();
}

// Reads IIR and looks behind it through IER, LSR and MSR (which clears what it reports).
void check_iir(Uart& u, const hw::UartChip& chip) {
    const bool out = u.interrupt();
    const std::uint8_t iir = u.read(Uart::kIirFcr);
    const std::uint8_t id = iir & 0x0F;
    const bool fifos = (iir & Uart::kIirFifosOn) == Uart::kIirFifosOn;
    check((iir & 0x10) == 0);
    // Bit 5 shows the long FIFOs of a chip that has them, and only with the FIFOs on.
    check(!(iir & Uart::kIirLongFifo) || (chip.long_fifo_depth > 0 && fifos));
    check((iir & 0xC0) == 0 || fifos);
    check(fifos || u.rx_level() <= 1);
    check(out == !(iir & Uart::kIirNone));

    const std::uint8_t lcr = u.read(Uart::kLcr);
    if (lcr & Uart::kLcrDlab) u.write(Uart::kLcr, lcr & 0x7F);
    const std::uint8_t ier = u.read(Uart::kIer);
    if (lcr & Uart::kLcrDlab) u.write(Uart::kLcr, lcr);
    check((ier & 0xF0) == 0);

    switch (id) {
        case Uart::kIirLineStatus:
            check((ier & Uart::kIerLineStatus) && (u.read(Uart::kLsr) & kErrors));
            break;
        case Uart::kIirTimeout:
            check(fifos);
            [[fallthrough]];
        case Uart::kIirRx:
            check((ier & Uart::kIerRx) && (u.read(Uart::kLsr) & Uart::kDr));
            break;
        case Uart::kIirThre:
            check((ier & Uart::kIerThre) && (u.read(Uart::kLsr) & Uart::kThre));
            break;
        case Uart::kIirModemStatus:
            check((ier & Uart::kIerModemStatus) && (u.read(Uart::kMsr) & 0x0F));
            break;
        case Uart::kIirNone: {
            const std::uint8_t lsr = u.read(Uart::kLsr);
            if (ier & Uart::kIerLineStatus) check(!(lsr & kErrors));
            if ((ier & Uart::kIerRx) && !fifos) check(!(lsr & Uart::kDr));
            if (ier & Uart::kIerModemStatus) check(!(u.read(Uart::kMsr) & 0x0F));
            break;
        }
        default:
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    hw::MachineConfig cfg;
    cfg.virtual_clock = true;
    hw::Machine m(cfg);
    const hw::UartChip& chip = hw::kUartChips[data[0] % std::size(hw::kUartChips)];
    const int most = std::max({1, chip.fifo_depth, chip.long_fifo_depth});
    Uart u(m, 0x3F8, chip);
    std::unique_ptr<hw::Endpoint> plug;
    if (data[0] & 4) {
        plug = hw::make_loop_plug(hw::PlugKind::kRs232);
        u.connect(plug.get());
    }
    bool reported = u.interrupt();
    u.on_interrupt = [&](bool level) {
        check(level != reported);  // a report is a change
        reported = level;
    };
    bool on_break = false;
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        const std::uint8_t op = data[i], v = data[i + 1];
        switch (op & 7) {
            case 0:
            case 1:
                u.write((op >> 3) & 7, v);
                break;
            case 2:
                (void)u.read((op >> 3) & 7);
                break;
            case 3:
                u.wire_byte(v, static_cast<std::uint8_t>(op & kErrors & 0x1C));
                break;
            case 4:
                u.set_modem_inputs(v & 0xF0);
                break;
            case 5: {
                const hw::Micros until = m.now() + (v + 1) * 50;
                while (m.now() < until) m.wait(hw::WaitReason::kDelay, until);
                break;
            }
            case 6:
                on_break = !on_break;
                u.wire_break(on_break);
                break;
            default:
                check_iir(u, chip);
        }
        check(u.rx_level() >= 0 && u.rx_level() <= most);
        check(u.interrupt() == reported);
    }
    u.connect(nullptr);
    return 0;
}
