// Process level: the operation dispatcher the system calls through its hook slot, and
// the eleven operations on a port.
#include "driver/driver.h"

namespace vanto {

namespace {

using xios::kOpCount;
using xios::kUnchanged;
using xios::Op;
// The operation parameter block's bytes.
using xios::kParamBaudIndex, xios::kParamFlowMode, xios::kParamModem, xios::kParamLineControl,
    xios::kParamXoff, xios::kParamXon, xios::kParamLineStatus, xios::kParamFirstSetting,
    xios::kParamLastSetting, xios::kParamBufferOffset, xios::kParamBufferSegment, xios::kParamCount;

// Byte `i` of the operation parameter block `op` (SS:BP at the call).
FarPtr param(FarPtr op, int i) {
    return FarPtr{op.seg, static_cast<std::uint16_t>(op.off + i)};
}

// The ring is empty exactly when head equals tail, which is why free_slots tops out at 255 and not
// 256.
std::uint8_t input_status(Driver& d, int p) {
    return rx_head(d, p) != rx_tail(d, p) ? 0xFF : 0x00;
}
// Reports the flow-control gate alone; whether the UART can take a byte yet is polled in
// output_char.
std::uint8_t output_status(Driver& d, int p) {
    return tx_enabled(d, p) != 0 ? 0xFF : 0x00;
}

// Tests a condition and, when the caller must wait, marks it as waiting, all with
// interrupts disabled, so no wake-up can fall between the test and the mark.
template <class Ready>
void wait_until(Driver& d, int k, Ready ready) {
    // The condition is tested afresh after each wait_flag, so a wake-up that finds it false again
    // just marks and waits once more.
    for (;;) {
        d.cpu.disable();
        if (ready()) break;
        set8(d, kLayout.waiter + k, kWaiting);
        d.cpu.enable();
        wait_flag(d, k);
    }
    // The loop is left by the break with interrupts still disabled, so they are enabled here.
    d.cpu.enable();
}

std::uint8_t input_char(Driver& d, int p) {
    // Each port has two waiter marks: 2 * p for its reader and 2 * p + 1 for its writer.
    wait_until(d, 2 * p, [&] { return rx_head(d, p) != rx_tail(d, p); });
    std::uint16_t tail = rx_tail(d, p);
    std::uint8_t c = get8(d, kLayout.rx_ring + kRingSize * p + tail);
    // Advanced only after the byte is fetched, since this frees the slot for the receiver. The
    // mask wraps the index: after 255 comes 0.
    set16(d, kLayout.rx_tail + 2 * p, static_cast<std::uint16_t>((tail + 1) & 0xFF));
    // Counted with the new tail: with 221 bytes left in the ring, 255 - 221 = 34 slots are free,
    // just above the threshold, and the peer may send again. In other flow modes `line` stays 0
    // and the modem control register is left alone.
    if (free_slots(d, p) > kFlowThreshold) {
        std::uint8_t line = 0;
        if (flow_mode(d, p) == kFlowDtrDsr) line = Uart::kDtr;
        if (flow_mode(d, p) == kFlowRtsCts) line = Uart::kRts;
        if (line) {
            // Interrupts stay off across the read and the write, so a change made at interrupt
            // level cannot be overwritten with the old value.
            d.cpu.disable();
            write_reg(d, p, Uart::kMcr, read_reg(d, p, Uart::kMcr) | line);
            d.cpu.enable();
        }
    }
    return c;
}

void output_char(Driver& d, int p, std::uint8_t c) {
    wait_until(d, 2 * p + 1, [&] { return tx_enabled(d, p) != 0; });
    while (!(read_reg(d, p, Uart::kLsr) & Uart::kThre)) {
    }
    write_reg(d, p, Uart::kRbrThr, c);
}

// Moves bytes between a port and the buffer that op_params names; both stop early as
// the operations say. Updates the buffer offset and the count in op_params.
template <class Step>
std::uint16_t block_transfer(Driver& d, FarPtr op, std::uint16_t count, Step step) {
    // A zero count must leave here: the loop below runs a step before it compares n with count.
    if (count == 0) return 0;
    Cpu& c = d.cpu;
    FarPtr buf{c.peek16(param(op, kParamBufferSegment)), c.peek16(param(op, kParamBufferOffset))};
    std::uint16_t n = 0;
    bool more = true;
    while (more) {
        // The first step may wait for its byte or gate; later ones run only while the status says
        // ready. With count 10 and 3 bytes in the ring, a read moves 3, returns 3, adds 3 to the
        // offset and takes 3 off the block's count.
        more = step(FarPtr{buf.seg, static_cast<std::uint16_t>(buf.off + n)});
        ++n;
        if (n == count) more = false;
    }
    c.poke16(param(op, kParamBufferOffset), static_cast<std::uint16_t>(buf.off + n));
    // Subtracts from the count stored in the block, not from the `count` argument, which came from
    // CX.
    c.poke16(param(op, kParamCount),
             static_cast<std::uint16_t>(c.peek16(param(op, kParamCount)) - n));
    return n;
}

std::uint16_t read_block(Driver& d, FarPtr op, int p, std::uint16_t count) {
    return block_transfer(d, op, count, [&](FarPtr to) {
        d.cpu.poke(to, input_char(d, p));
        return input_status(d, p) != 0;
    });
}

std::uint16_t write_block(Driver& d, FarPtr op, int p, std::uint16_t count) {
    return block_transfer(d, op, count, [&](FarPtr from) {
        output_char(d, p, d.cpu.peek(from));
        return output_status(d, p) != 0;
    });
}

bool usable_baud(Driver& d, std::uint8_t index) {
    return divisor_at(d, index) != 0;
}

// A gate stays as the last XON/XOFF or modem-status event left it, but without flow control
// no such event will ever open a stopped one again, and a writer would wait for good.
void open_gate_without_flow_control(Driver& d, int p) {
    const std::uint8_t mode = flow_mode(d, p);
    if (mode == kFlowXonXoff || mode == kFlowDtrDsr || mode == kFlowRtsCts) return;
    d.cpu.disable();
    // Test and opening happen with interrupts off, so no gate change falls between them; the
    // waiter is woken only after they are on again.
    const bool stopped = tx_enabled(d, p) == 0;
    const bool wake = stopped && waiting(d, 2 * p + 1);
    if (stopped) set16(d, kLayout.tx_enabled + 2 * p, kGateOpen);
    d.cpu.enable();
    if (wake) wake_waiter(d, 2 * p + 1);
}

std::uint16_t set_port_params(Driver& d, FarPtr op, int p) {
    std::uint8_t b[kParamLastSetting + 1];
    for (int i = kParamFirstSetting; i <= kParamLastSetting; ++i) b[i] = d.cpu.peek(param(op, i));
    const std::uint8_t baud = b[kParamBaudIndex];
    // Refused before anything is stored, so an unsupported baud index leaves all the port's
    // settings as they were.
    if (baud != kUnchanged && !usable_baud(d, baud)) return kRefused;
    if (baud != kUnchanged) set8(d, kLayout.baud_index + p, baud);
    // Bit 7 of a line control register selects the divisor latch, so it is kept out of the stored
    // setting.
    if (b[kParamLineControl] != kUnchanged)
        set8(d, kLayout.line_control + p, b[kParamLineControl] & 0x7F);
    if (b[kParamFlowMode] != kUnchanged) set8(d, kLayout.flow_mode + p, b[kParamFlowMode]);
    if (b[kParamModem] != kUnchanged) set8(d, kLayout.modem_control + p, b[kParamModem]);
    if (b[kParamXoff] != kUnchanged) set8(d, kLayout.xoff_xon + 2 * p, b[kParamXoff]);
    if (b[kParamXon] != kUnchanged) set8(d, kLayout.xoff_xon + 2 * p + 1, b[kParamXon]);

    d.cpu.disable();  // the handler must never read the divisor latch as data
    program_divisor(d, p);
    d.cpu.enable();
    drain(d, p);
    // Only the DTR and RTS bits reach the register; the stored byte keeps whatever else the caller
    // gave.
    write_reg(d, p, Uart::kMcr, get8(d, kLayout.modem_control + p) & (Uart::kDtr | Uart::kRts));
    set8(d, kLayout.last_msr + p, read_reg(d, p, Uart::kMsr));
    // Comes after the new flow mode is stored, because the mode decides whether a stopped gate may
    // stay stopped.
    open_gate_without_flow_control(d, p);
    return 0;
}

std::uint16_t get_port_params(Driver& d, FarPtr op, int p) {
    Cpu& c = d.cpu;
    c.poke(param(op, kParamBaudIndex), get8(d, kLayout.baud_index + p));
    c.poke(param(op, kParamFlowMode), flow_mode(d, p));
    // Not the counterpart of the set operation: that takes modem control bits in this field, while
    // this returns the last modem status.
    c.poke(param(op, kParamModem), get8(d, kLayout.last_msr + p));
    c.poke(param(op, kParamLineControl), get8(d, kLayout.line_control + p));
    c.poke(param(op, kParamXoff), get8(d, kLayout.xoff_xon + 2 * p));
    c.poke(param(op, kParamXon), get8(d, kLayout.xoff_xon + 2 * p + 1));
    c.poke(param(op, kParamLineStatus), read_reg(d, p, Uart::kLsr));
    return 0;
}

std::uint16_t line_hold(Driver& d, int p, std::uint16_t ticks) {
    write_reg(d, p, Uart::kIer, kIerHeld);
    write_reg(d, p, Uart::kLcr, read_reg(d, p, Uart::kLcr) | Uart::kLcrEven);
    d.cpu.regs.cx = 0x8D;
    d.cpu.regs.dx = ticks;
    d.cpu.intr(0xE0);
    write_reg(d, p, Uart::kLcr, read_reg(d, p, Uart::kLcr) & ~Uart::kLcrEven);
    write_reg(d, p, Uart::kIer, kIerSetting);
    return 0;
}

}  // namespace

// Operation in AL, port in DL, character, count or ticks in CX, parameter block at SS:BP. These
// are copied first because operations may change the registers, as line_hold does with CX and DX.
void serial_dispatch(Driver& d) {
    xios::Regs& r = d.cpu.regs;
    const std::uint16_t caller_ds = r.ds;
    const int p = r.dl();
    const std::uint16_t cx = r.cx;
    const FarPtr op_params{r.ss, r.bp};
    // port_count lies in emulated memory, so kPorts is checked too: it bounds the per-port tables
    // whatever that word holds.
    if (r.al() >= kOpCount || p >= get16(d, kLayout.port_count) || p >= kPorts) {
        r.ax = kRefused;
        return;
    }
    std::uint16_t result = 0;
    switch (static_cast<Op>(r.al())) {
        case Op::kInputChar:
            result = input_char(d, p);
            break;
        case Op::kInputStatus:
            result = input_status(d, p);
            break;
        case Op::kOutputChar:
            output_char(d, p, static_cast<std::uint8_t>(cx));
            // Returns here without storing a result in AX.
            r.ds = caller_ds;
            return;
        case Op::kOutputStatus:
            result = output_status(d, p);
            break;
        case Op::kReadBlock:
            result = read_block(d, op_params, p, cx);
            break;
        case Op::kWriteBlock:
            result = write_block(d, op_params, p, cx);
            break;
        case Op::kNone6:
        case Op::kNone7:
            return;
        case Op::kSetParams:
            result = set_port_params(d, op_params, p);
            break;
        case Op::kGetParams:
            result = get_port_params(d, op_params, p);
            break;
        case Op::kLineHold:
            result = line_hold(d, p, cx);
            break;
    }
    r.ds = caller_ds;
    r.ax = result;
}

}  // namespace vanto
