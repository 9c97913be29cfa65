#include "linetap/capture/live.h"

#include <charconv>
#include <string>

#include "hw/io_regs.h"
#include "linetap/capture/capture.h"
#include "linetap/formats.h"
#include "platform/format.h"

namespace linetap {

namespace {

using Uart = hw::UartRegs;
using Pic = hw::PicRegs;

// FIFOs on with both cleared, trigger level unchanged.
constexpr std::uint8_t kFifoOnCleared = Uart::kFcrEnable | Uart::kFcrClearRx | Uart::kFcrClearTx;

constexpr std::uint8_t kIndicator = 0xDC;
constexpr int kRed = 4, kYellow = 14;

// The cast wraps the sum to 16 bits, so a base held as a negative number still gives the right
// port: bits 83F8 plus 5 is 83FD.
std::uint16_t reg(std::int16_t base, std::uint16_t offset) {
    return static_cast<std::uint16_t>(base + offset);
}

std::int16_t line_control(const Linetap& lt) {
    std::int16_t v = 0;
    if (lt.wordlength == 6) v += 0x01;
    if (lt.wordlength == 7) v += 0x02;
    if (lt.wordlength == 8) v += 0x03;
    if (lt.stopbit == 1.5f || lt.stopbit == 2.0f) v += 0x04;
    if (lt.parenable == 'Y') v += lt.paritybit == 0 ? 0x18 : 0x08;
    return v;
}

// The PC maps IRQ 0-7 to vectors 08-0F hex and IRQ 8-15 to 70-77: IRQ 4 gives 0C, IRQ 10 gives 72.
std::int16_t vector_of(std::uint16_t irq) {
    return static_cast<std::int16_t>(irq < 8 ? irq + 8 : irq - 8 + 0x70);
}

// Clears the IRQ's bit in its controller's mask; returns the mask found and sets `dis`.
std::int16_t unmask(plat::Pc& pc, std::uint16_t irq, std::int16_t& dis) {
    bool slave = irq >= 8;
    std::uint8_t bit = static_cast<std::uint8_t>(1u << (slave ? irq - 8 : irq));
    std::uint16_t mask_port = slave ? Pic::kSlaveMask : Pic::kMasterMask;
    std::uint8_t found = pc.inb(mask_port);
    // 255 - bit is the complement within a byte: IRQ 4 has bit 10 hex, so the mask is ANDed with
    // EF and the other IRQs keep their state.
    pc.outb(mask_port, static_cast<std::uint8_t>(found & (255 - bit)));
    pc.outb(slave ? Pic::kSlaveCommand : Pic::kMasterCommand, Pic::kOcw2Eoi);
    // The receive handler reads this to choose its acknowledgement: 2 means both controllers, 1
    // the master alone.
    dis = slave ? 2 : 1;
    return found;
}

void restore_mask(plat::Pc& pc, std::int16_t saved, std::int16_t dis) {
    bool slave = dis == 2;
    pc.outb(slave ? Pic::kSlaveMask : Pic::kMasterMask, static_cast<std::uint8_t>(saved));
    pc.outb(slave ? Pic::kSlaveCommand : Pic::kMasterCommand, Pic::kOcw2Eoi);
}

void program_uart(plat::Pc& pc, std::int16_t base, std::int16_t divisor, std::int16_t lcr) {
    // While DLAB is set, offsets 0 and 1 reach the divisor latch instead of the data and interrupt
    // enable registers.
    pc.outb(reg(base, Uart::kLcr), Uart::kLcrDlab);
    // Low byte, then high byte: a divisor of 384 is written as 128 and 1.
    pc.outb(reg(base, Uart::kDll), static_cast<std::uint8_t>(divisor % 256));
    pc.outb(reg(base, Uart::kDlm), static_cast<std::uint8_t>(divisor / 256));
    // line_control never sets bit 7, so this also clears DLAB; it must come before the IER write,
    // which would otherwise land in the divisor.
    pc.outb(reg(base, Uart::kLcr), static_cast<std::uint8_t>(lcr));
    pc.outb(reg(base, Uart::kIirFcr), Uart::kFcrEnable | Uart::kFcrTrigger1);
    pc.outb(reg(base, Uart::kIer), Uart::kIerRx);
    // On a PC, OUT2 gates the UART's interrupt onto the bus. DTR and RTS go off with this write,
    // which matches the 08 that mcr_com1 and mcr_com2 start from.
    pc.outb(reg(base, Uart::kMcr), Uart::kOut2);
}

// Takes the oldest byte from the port's ring; the caller must have seen a count above 0, as
// nothing here checks for an empty ring.
void show_one(Linetap& lt, Live& lv, int port) {
    plat::Pc& pc = lt.pc;
    const bool host_panes = lt.host == 1;
    const int left = host_panes ? 17 : 2;
    const int width = 61 - left + 1;  // 45 or 60 columns
    const int top = port == 1 ? 3 : 15;
    std::int16_t& x = port == 1 ? lv.x1 : lv.x2;
    std::int16_t& y = port == 1 ? lv.y1 : lv.y2;
    std::uint8_t*& out = port == 1 ? lt.buffer_out_com1 : lt.buffer_out_com2;

    pc.textbackground(1);
    pc.textcolor(15);
    pc.window(left, top, 61, top + 8);
    // x is the next free column, so with 60 columns the wrap comes at x = 61, after the last cell
    // has been used.
    if (x >= width + 1) {
        x = 1;
        ++y;
    }
    if (y > 9) y = 9;
    pc.gotoxy(x, y);
    std::uint8_t b = *out;
    const Format& format = format_of(lt);
    x = static_cast<std::int16_t>(
        x + render_byte(lt, format, b, host_panes ? format.host_cells : format.cells, 15, 1));
    if (lt.fyl_ok == 1) {
        std::string entry = file_entry(format, b);
        pc.files().write(port == 1 ? lt.handler1 : lt.handler2, entry.data(),
                         static_cast<int>(entry.size()));
    }

    // TXD of the sender; RXD of the other device unless the PC took the byte itself.
    const int txd_row = port == 1 ? 6 : 18, rxd_row = port == 1 ? 17 : 5;
    // light and print_count use whole-screen coordinates, so the data window has to be undone
    // first.
    pc.window(1, 1, 80, 24);
    light(lt, txd_row, true);
    if (!host_panes) light(lt, rxd_row, true);
    ++out;
    print_count(lt, txd_row, port == 1 ? lt.cnt_txd1 : lt.cnt_txd2);
    if (!host_panes) print_count(lt, rxd_row, port == 1 ? lt.cnt_rxd2 : lt.cnt_rxd1);
    std::uint8_t* start = port == 1 ? lt.buffer_start_com1 : lt.buffer_start_com2;
    std::uint8_t* end = port == 1 ? lt.buffer_end_com1 : lt.buffer_end_com2;
    // end is one past the last byte, the same wrap rule as store_byte uses for the in pointer.
    if (out >= end) out = start;
    // The handler raises this count; an interrupt in the middle of the decrement could lose its
    // increment.
    pc.disable();
    --(port == 1 ? lt.count_com1 : lt.count_com2);
    pc.enable();
}

// One modem input as the panels show it: the row of the device whose output it is, and,
// for CTS and DSR, the row of the other device, which sees the line relayed.
struct SignalLine {
    int port;
    std::uint8_t bit;
    // The line's state bit together with its change bit; turned_on wants both set, except for RI.
    std::uint8_t count_mask;
    int row;
    std::uint64_t Live::*cnt;
    int row2;  // 0: none
    std::uint64_t Live::*cnt2;
    std::uint8_t relay;  // modem control bit of the other port, 0: none
};

// Inputs are counted under the attached device's output: CTS on port 1 is device 1's RTS. Relayed,
// it leaves port 2 as RTS and shows as device 2's CTS. RI and DCD are only shown and counted.
constexpr SignalLine kLines[] = {
    {1, Uart::kCts, Uart::kCts | Uart::kDcts, 9, &Live::cnt_rts1, 22, &Live::cnt_cts2, Uart::kRts},
    {1, Uart::kDsr, Uart::kDsr | Uart::kDdsr, 7, &Live::cnt_dtr1, 20, &Live::cnt_dsr2, Uart::kDtr},
    {1, Uart::kRi, Uart::kRi | Uart::kTeri, 11, &Live::cnt_ri1, 0, nullptr, 0},
    {1, Uart::kDcd, Uart::kDcd | Uart::kDdcd, 4, &Live::cnt_dcd1, 0, nullptr, 0},
    {2, Uart::kCts, Uart::kCts | Uart::kDcts, 21, &Live::cnt_rts2, 10, &Live::cnt_cts1, Uart::kRts},
    {2, Uart::kDsr, Uart::kDsr | Uart::kDdsr, 19, &Live::cnt_dtr2, 8, &Live::cnt_dsr1, Uart::kDtr},
    {2, Uart::kRi, Uart::kRi | Uart::kTeri, 23, &Live::cnt_ri2, 0, nullptr, 0},
    {2, Uart::kDcd, Uart::kDcd | Uart::kDdcd, 16, &Live::cnt_dcd2, 0, nullptr, 0},
};

// An off-to-on change since the last poll. The change bit of RI (TERI) marks the end of a
// ring, not its start, so RI counts when it is on and was off at the previous poll, or
// went off and on again in between.
bool turned_on(const SignalLine& s, std::uint8_t sig, std::uint8_t ri_before) {
    if (s.bit == Uart::kRi)
        return (sig & Uart::kRi) && (!(ri_before & Uart::kRi) || (sig & Uart::kTeri));
    // On and changed: CTS with its change bit (11 hex) counts, CTS alone (10) is a line that was
    // already on.
    return (sig & s.count_mask) == s.count_mask;
}

void poll_port(Linetap& lt, Live& lv, int port) {
    plat::Pc& pc = lt.pc;
    const bool monitor = lt.host == 0, transparent = lt.host == 2;
    std::int16_t base = port == 1 ? lt.port1_addr : lt.port2_addr;
    // Reading the MSR clears its change bits, so it is read once per poll and everything below
    // works from this copy.
    std::uint8_t sig = pc.inb(reg(base, Uart::kMsr));
    (port == 1 ? lv.sig_com1 : lv.sig_com2) = sig;
    std::uint8_t& ri_before = port == 1 ? lv.ri_seen1 : lv.ri_seen2;
    std::int16_t& mcr_other = port == 1 ? lv.mcr_com2 : lv.mcr_com1;
    std::int16_t other_base = port == 1 ? lt.port2_addr : lt.port1_addr;

    for (const SignalLine& s : kLines) {
        if (s.port != port) continue;
        // In host mode the second rows show the PC's own outputs, which host_refresh writes.
        const bool second_row = s.row2 != 0 && (monitor || transparent);
        const bool relay = monitor && s.relay != 0;
        const bool on = sig & s.bit;
        if (on) {
            if (turned_on(s, sig, ri_before)) {
                ++(lv.*s.cnt);
                if (second_row) ++(lv.*s.cnt2);
            }
            // Only this loop writes these rows in monitor mode; elsewhere others may too.
            auto show = [&](int row, std::uint64_t value) {
                if (monitor && lv.shown_cnt[static_cast<std::size_t>(row)] == value) return;
                print_count(lt, row, value);
                lv.shown_cnt[static_cast<std::size_t>(row)] = value;
            };
            show(s.row, lv.*s.cnt);
            if (second_row) show(s.row2, lv.*s.cnt2);
            // Changing one bit of the remembered value keeps OUT2 and the other relayed line: 08
            // with RTS becomes 0A.
            if (relay) mcr_other = static_cast<std::int16_t>(mcr_other | s.relay);
        } else if (relay) {
            mcr_other = static_cast<std::int16_t>(mcr_other & ~s.relay);
        }
        if (relay) pc.outb(reg(other_base, Uart::kMcr), static_cast<std::uint8_t>(mcr_other));
        light(lt, s.row, on);
        if (second_row) light(lt, s.row2, on);
    }
    // Stored only after the loop, since turned_on compares with the previous poll.
    ri_before = sig & Uart::kRi;
}

}  // namespace

// Must run while the handlers are not installed, as they move the same pointers and counts; the
// ring start pointers must already be set.
void reset_rings(Linetap& lt) {
    lt.buffer_full1 = lt.buffer_full2 = 0;
    lt.full_cnt1 = lt.full_cnt2 = 0;
    lt.cnt_txd1 = lt.cnt_txd2 = lt.cnt_rxd1 = lt.cnt_rxd2 = 0;
    lt.count_com1 = lt.count_com2 = 0;
    lt.buffer_in_com1 = lt.buffer_out_com1 = lt.buffer_start_com1;
    lt.buffer_in_com2 = lt.buffer_out_com2 = lt.buffer_start_com2;
    lt.buffer_temp = lt.buffer_temp_start;
    lt.buffer_end_com1 = lt.buffer_start_com1 + kRingSize;
    lt.buffer_end_com2 = lt.buffer_start_com2 + kRingSize;
}

void light(Linetap& lt, int row, bool on) {
    lt.pc.textcolor(on ? kRed : kYellow);
    lt.pc.textbackground(0);
    lt.pc.gotoxy(69, row);
    lt.pc.cputs(std::string(1, static_cast<char>(kIndicator)));
}

// "%10.0f" of the count as a float; up to 2^53 that is the count itself, written without
// the floating-point formatter, which would cost more than the byte it counts.
void print_count(Linetap& lt, int row, std::uint64_t value) {
    lt.pc.gotoxy(70, row);
    if (value >= (std::uint64_t{1} << 53)) {
        lt.pc.printf("%10.0f", as_float(value));
        return;
    }
    // The largest 64-bit value has 20 digits, so to_chars cannot run out of room.
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const auto n = static_cast<std::size_t>(end - digits);
    // Right-aligns in 10 columns: 42 gets 8 spaces. The test keeps 10 - n from wrapping round for
    // longer numbers.
    std::string text(n < 10 ? 10 - n : 0, ' ');
    text.append(digits, n);
    lt.pc.stdout_write(text);
}

void live_start(Linetap& lt, Live& lv) {
    plat::Pc& pc = lt.pc;
    lv = Live{};
    reset_rings(lt);
    pc.cursor_type(0);
    lv.uart_var = line_control(lt);
    lv.set_vect_com1 = vector_of(lt.irq1);
    lv.set_vect_com2 = vector_of(lt.irq2);

    if (lt.com1_entry.is_null()) lt.com1_entry = pc.code_address([&lt] { com1_intrp(lt); });
    if (lt.com2_entry.is_null()) lt.com2_entry = pc.code_address([&lt] { com2_intrp(lt); });
    lt.old_int_com1 = pc.getvect(lv.set_vect_com1);
    lt.old_int_com2 = pc.getvect(lv.set_vect_com2);
    pc.disable();
    pc.setvect(lv.set_vect_com1, lt.com1_entry);
    pc.setvect(lv.set_vect_com2, lt.com2_entry);
    pc.enable();

    // Interrupts stay off from the unmasking until the FIFOs are cleared. A byte that waited
    // in port 1's FIFO (the last mode left its receive interrupt on) would otherwise be
    // taken by the handler, counted and written to port 2, and then cleared from port 2's
    // transmit FIFO: shown as relayed, never sent on. A request the UART raised meanwhile
    // is served once interrupts are back, and its handler finds no byte.
    pc.disable();
    // With both IRQs on one controller the second mask is read after the first was cleared.
    lv.irq1_temp = unmask(pc, lt.irq1, lt.irq1_dis);
    lv.irq2_temp = unmask(pc, lt.irq2, lt.irq2_dis);

    std::int16_t divisor = baudrate[lt.rating];
    program_uart(pc, lt.port1_addr, divisor, lv.uart_var);
    program_uart(pc, lt.port2_addr, divisor, lv.uart_var);
    pc.outb(reg(lt.port1_addr, Uart::kIirFcr), kFifoOnCleared);
    pc.outb(reg(lt.port2_addr, Uart::kIirFcr), kFifoOnCleared);
    pc.enable();
    if (lt.on_listening) lt.on_listening();
}

void show_pending(Linetap& lt, Live& lv, int port) {
    std::int64_t& count = port == 1 ? lt.count_com1 : lt.count_com2;
    // count is a reference, so bytes that arrive during the loop are taken too, up to the limit.
    for (int n = 0; n < kBytesPerPass && count > 0; ++n) show_one(lt, lv, port);
}

void poll_modem(Linetap& lt, Live& lv) {
    poll_port(lt, lv, 1);
    poll_port(lt, lv, 2);
}

void data_lights_off(Linetap& lt) {
    // show_one lights these rows, and so does host mode for typed bytes; clearing them at the end
    // of the pass keeps them lit through the modem poll.
    for (int row : {5, 6, 17, 18}) light(lt, row, false);
}

void live_pass(Linetap& lt, Live& lv) {
    show_pending(lt, lv, 1);
    show_pending(lt, lv, 2);
    poll_modem(lt, lv);
    data_lights_off(lt);
}

void live_end(Linetap& lt, Live& lv) {
    plat::Pc& pc = lt.pc;
    // Reverse order matters when both IRQs share a controller. From B8 hex, IRQ 4 then IRQ 3 save
    // B8 and A8; writing A8 and then B8 restores the original, while the other order would leave
    // IRQ 4 unmasked.
    restore_mask(pc, lv.irq2_temp, lt.irq2_dis);
    restore_mask(pc, lv.irq1_temp, lt.irq1_dis);
    pc.disable();
    pc.setvect(lv.set_vect_com1, lt.old_int_com1);
    pc.setvect(lv.set_vect_com2, lt.old_int_com2);
    pc.enable();
    pc.outb(reg(lt.port1_addr, Uart::kIirFcr), kFifoOnCleared);
    pc.outb(reg(lt.port2_addr, Uart::kIirFcr), kFifoOnCleared);
    // The same test as in show_one, so files are closed under the condition they were written.
    if (lt.fyl_ok == 1) {
        pc.files().close(lt.handler1);
        pc.files().close(lt.handler2);
        // The numbers go to the next files opened: nothing may write through them now.
        lt.handler1 = lt.handler2 = -1;
    }
}

bool end_requested(const Linetap& lt) {
    return lt.end_request && *lt.end_request != 0;
}

void end_as_requested(Linetap& lt, Live& lv) {
    // Passes enough to show a whole ring, or until both are shown.
    for (int n = 0; n <= kRingSize / kBytesPerPass && (lt.count_com1 > 0 || lt.count_com2 > 0); ++n)
        live_pass(lt, lv);
    live_end(lt, lv);
    const std::uint64_t changes1 = lv.cnt_rts1 + lv.cnt_dtr1 + lv.cnt_dcd1 + lv.cnt_ri1;
    const std::uint64_t changes2 = lv.cnt_rts2 + lv.cnt_dtr2 + lv.cnt_dcd2 + lv.cnt_ri2;
    lt.pc.exit(0, plat::format("%s mode: DTE1 sent %llu bytes and %llu signal changes, "
                               "DTE2/DCE2 sent %llu bytes and %llu signal changes",
                               kModeNames[lt.host], static_cast<unsigned long long>(lt.cnt_txd1),
                               static_cast<unsigned long long>(changes1),
                               static_cast<unsigned long long>(lt.cnt_txd2),
                               static_cast<unsigned long long>(changes2)));
}

}  // namespace linetap
