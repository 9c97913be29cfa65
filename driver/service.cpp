// Interrupt level: the board interrupt that serves every port sharing the IRQ, the
// receive rings, flow control on both sides, and the timer-tick hook's start-up count.
#include "driver/driver.h"

namespace vanto {

namespace {

// The reading when no port asks for service: a set bit for each port, so 0xFFFF for 16 ports and
// 0xFF otherwise.
constexpr std::uint16_t kAllIdle = kPorts == 16 ? 0xFFFF : 0xFF;

// One bit per port, 0 while that port's UART requests service.
std::uint16_t request_word(Driver& d) {
    // The second port's byte goes on top, as bits 8 to 15: hi 0xFF and lo 0xFB give 0xFFFB, so
    // port 2 is asking.
    if (kBoards == 2) {
        std::uint8_t hi = d.cpu.inb(get16(d, kLayout.vect_port + 2));
        std::uint8_t lo = d.cpu.inb(get16(d, kLayout.vect_port));
        return static_cast<std::uint16_t>(hi << 8 | lo);
    }
    return d.cpu.inb(get16(d, kLayout.vect_port));
}

// A byte that finds its ring full (255 bytes) is dropped: the ring keeps what it holds.
void store(Driver& d, int p, std::uint8_t c) {
    if (free_slots(d, p) == 0) return;
    std::uint16_t head = rx_head(d, p);
    set8(d, kLayout.rx_ring + kRingSize * p + head, c);
    // The head moves only once the byte is in place, and wraps from 255 to 0.
    set16(d, kLayout.rx_head + 2 * p, static_cast<std::uint16_t>((head + 1) & 0xFF));
}

// The gate opens before the wake, so a sender that runs at once finds it open. Waiter 2 * p + 1 is
// the port's sending side, 2 * p its receiving side.
void open_gate(Driver& d, int p) {
    set16(d, kLayout.tx_enabled + 2 * p, kGateOpen);
    if (waiting(d, 2 * p + 1)) wake_waiter(d, 2 * p + 1);
}

}  // namespace

void board_interrupt(Driver& d) {
    // Waking a waiter loads DS, CX and DX for a far call, so the interrupted code's registers must
    // be kept here and put back.
    xios::Regs saved = d.cpu.regs;
    d.cpu.enable();
    std::uint16_t s = request_word(d);
    do {
        for (int i = 0; i < kPorts; ++i)
            if (!(s & (1u << i))) service_port(d, i);
        // Read again after each pass, as one port may ask while another is served. On an
        // edge-triggered line, a request left standing would raise no new interrupt.
        s = request_word(d);
    } while (s != kAllIdle);
    d.cpu.regs = saved;
    d.cpu.outb(Pic::kMasterCommand, Pic::kOcw2Eoi);
    // IRQ 8 to 15 come through the slave controller and need both commands: IRQ 5 ends at the
    // master alone, IRQ 10 at both.
    if (get16(d, kLayout.irq_number) > 7) d.cpu.outb(Pic::kSlaveCommand, Pic::kOcw2Eoi);
}

void service_port(Driver& d, int p) {
    for (;;) {
        std::uint8_t iir = read_reg(d, p, Uart::kIirFcr);
        if (iir & Uart::kIirNone) return;
        // Until tick_hook has counted this down to 0, input is thrown away. One discard ends the
        // visit; board_interrupt returns here if the port still asks.
        if (get16(d, kLayout.startup_ticks) != 0) {
            discard_status(d, p);
            return;
        }
        switch (iir & Uart::kIirCause) {
            case Uart::kIirModemStatus:
                modem_status_change(d, p);
                break;
            case Uart::kIirRx:
            case Uart::kIirTimeout:
                receive_bytes(d, p);
                break;
            default:
                discard_status(d, p);
                break;
        }
    }
}

// The reads themselves clear the causes: the receive buffer for data, LSR for line errors, MSR for
// modem changes. The values don't matter.
void discard_status(Driver& d, int p) {
    read_reg(d, p, Uart::kRbrThr);
    read_reg(d, p, Uart::kLsr);
    read_reg(d, p, Uart::kMsr);
}

void receive_bytes(Driver& d, int p) {
    const std::uint8_t mode = flow_mode(d, p);
    const std::uint16_t xoff_xon = get16(d, kLayout.xoff_xon + 2 * p);
    // XOFF is the low byte and XON the high one: 0x1113 gives 0x13 and 0x11. A zero word means no
    // flow characters, so zero bytes are stored as data.
    const auto xoff = static_cast<std::uint8_t>(xoff_xon);
    const auto xon = static_cast<std::uint8_t>(xoff_xon >> 8);
    // The interrupt cause already announced a byte, so the first read comes before any LSR test.
    do {
        std::uint8_t c = read_reg(d, p, Uart::kRbrThr);
        if (mode == kFlowXonXoff && xoff_xon != 0 && c == xoff) {
            set16(d, kLayout.tx_enabled + 2 * p, 0);
        } else if (mode == kFlowXonXoff && xoff_xon != 0 && c == xon) {
            open_gate(d, p);
        } else {
            store(d, p, c);
        }
    } while (read_reg(d, p, Uart::kLsr) & Uart::kDr);

    const bool hold_peer = free_slots(d, p) <= kFlowThreshold;
    const std::uint8_t mcr = read_reg(d, p, Uart::kMcr);
    if (mode == kFlowDtrDsr && hold_peer) write_reg(d, p, Uart::kMcr, mcr & ~Uart::kDtr);
    if (mode == kFlowRtsCts && hold_peer) write_reg(d, p, Uart::kMcr, mcr & ~Uart::kRts);
    if (waiting(d, 2 * p)) wake_waiter(d, 2 * p);
}

void modem_status_change(Driver& d, int p) {
    // This read also clears the interrupt cause, so it must happen even in modes that watch no
    // line; otherwise service_port would keep finding the same cause.
    const std::uint8_t msr = read_reg(d, p, Uart::kMsr);
    set8(d, kLayout.last_msr + p, msr);
    const std::uint8_t mode = flow_mode(d, p);
    std::uint8_t line = 0;
    if (mode == kFlowDtrDsr) line = Uart::kDsr;
    if (mode == kFlowRtsCts) line = Uart::kCts;
    if (!line) return;
    if (msr & line) {
        open_gate(d, p);
    } else {
        set16(d, kLayout.tx_enabled + 2 * p, 0);
    }
}

void tick_hook(Driver& d) {
    d.cpu.enable();
    std::uint16_t ticks = get16(d, kLayout.startup_ticks);
    // The count stops at 0 rather than wrapping to 0xFFFF, which would start the discarding again.
    if (ticks != 0) set16(d, kLayout.startup_ticks, static_cast<std::uint16_t>(ticks - 1));
    d.cpu.call_far(d.cpu.peek_far(at(d, kLayout.old_tick)));
}

// The system's internal flag entry: a far call through offset 0 of its data segment.
namespace {
void flag_call(Driver& d, std::uint16_t function, int k) {
    Cpu& c = d.cpu;
    std::uint16_t sds = system_data_segment(d);
    c.regs.ds = sds;
    c.regs.cx = function;
    c.regs.dx = get8(d, kLayout.flag_number + k);
    c.call_far(c.peek_far(FarPtr{sds, 0}));
}
constexpr std::uint16_t kFlagWait = 0x84, kFlagSet = 0x85, kFlagBusy = 0x2A;
}  // namespace

// The waiting mark is cleared once, before the first call. Only a busy answer is retried; any
// other error ends the loop unreported.
void wake_waiter(Driver& d, int k) {
    set8(d, kLayout.waiter + k, 0);
    do {
        flag_call(d, kFlagSet, k);
    } while (d.cpu.regs.ax != 0 && d.cpu.regs.cx == kFlagBusy);
}

void wait_flag(Driver& d, int k) {
    d.cpu.regs.es = current_process(d);
    flag_call(d, kFlagWait, k);
}

}  // namespace vanto
