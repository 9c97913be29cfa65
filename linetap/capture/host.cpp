// Host mode (the PC is the partner of both devices) and transparent mode (the PC only
// listens). Neither relays anything.
#include "hw/io_regs.h"
#include "hw/keys.h"
#include "linetap/capture/capture.h"
#include "linetap/capture/live.h"
#include "linetap/shell/screen.h"

namespace linetap {

namespace {

using Uart = hw::UartRegs;

using namespace hw::keys;
// Status reads spent waiting for the transmitter before a typed byte goes out anyway.
constexpr int kTransmitterWaits = 4096;
// The status field's text for each target of the typed bytes.
constexpr const char* kTarget[] = {"              Send data to DTE1  ",
                                   "              Send data to DTE2  ",
                                   "       Send data to both device  "};

void draw_panes(Linetap& lt) {
    plat::Pc& pc = lt.pc;
    for (int top : {2, 14}) {
        pc.gotoxy(16, top);
        pc.printf("%c", 0xD1);
        for (int row = top + 1; row <= top + 9; ++row) {
            pc.gotoxy(16, row);
            pc.printf("%c", 0xB3);
        }
        pc.gotoxy(16, top + 10);
        pc.printf("%c", 0xCF);
    }
}

void set_output(Linetap& lt, std::int16_t base, std::int16_t& mcr, std::uint8_t bit, bool on,
                int row, std::uint64_t count) {
    mcr = static_cast<std::int16_t>(on ? mcr | bit : mcr & ~bit);
    lt.pc.outb(static_cast<std::uint16_t>(base + Uart::kMcr), static_cast<std::uint8_t>(mcr));
    light(lt, row, on);
    print_count(lt, row, count);
}

void host_refresh(Linetap& lt, Live& lv) {
    lt.pc.gotoxy(46, 1);
    lt.pc.printf("%s", kTarget[lv.idt - 1]);
    set_output(lt, lt.port1_addr, lv.mcr_com1, Uart::kDtr, lv.dt1, 8, lv.cnt_dsr1);
    set_output(lt, lt.port1_addr, lv.mcr_com1, Uart::kRts, lv.rt1, 10, lv.cnt_cts1);
    set_output(lt, lt.port2_addr, lv.mcr_com2, Uart::kDtr, lv.dt2, 20, lv.cnt_dsr2);
    set_output(lt, lt.port2_addr, lv.mcr_com2, Uart::kRts, lv.rt2, 22, lv.cnt_cts2);
}

void toggle(std::int16_t& output, std::uint64_t& count) {
    output = output ? 0 : 1;
    if (output) ++count;
}

void function_key(Live& lv, int scan) {
    switch (scan) {
        case kF1:
            lv.idt = static_cast<std::int16_t>(lv.idt == 3 ? 1 : lv.idt + 1);
            break;
        case kF2:
            toggle(lv.dt1, lv.cnt_dsr1);
            break;
        case kF3:
            toggle(lv.rt1, lv.cnt_cts1);
            break;
        case kF4:
            toggle(lv.dt2, lv.cnt_dsr2);
            break;
        case kF5:
            toggle(lv.rt2, lv.cnt_cts2);
            break;
        default:
            break;
    }
}

// The pause after each byte covers only its data bits, not a whole frame, so a byte typed
// while the previous one is still going out waits for the transmitter instead of being
// written over it.
void transmit(plat::Pc& pc, std::int16_t base, std::uint8_t b) {
    const auto lsr = static_cast<std::uint16_t>(base + Uart::kLsr);
    for (int n = 0; n < kTransmitterWaits && !(pc.inb(lsr) & Uart::kThre); ++n) {
    }
    pc.outb(static_cast<std::uint16_t>(base + Uart::kRbrThr), b);
}

void send_to(Linetap& lt, std::int16_t base, int top, std::int16_t& x, std::int16_t& y,
             std::uint64_t& count, int rxd_row, std::uint8_t b) {
    plat::Pc& pc = lt.pc;
    pc.window(2, top, 15, top + 8);
    if (x >= 15) {
        x = 1;
        ++y;
    }
    if (y > 9) y = 9;
    transmit(pc, base, b);
    ++count;
    pc.gotoxy(x, y);
    pc.cputs(std::string(1, static_cast<char>(b)));  // 7, 8, 10 and 13 act on the pane
    ++x;
    pc.window(1, 1, 80, 24);
    light(lt, rxd_row, true);
    print_count(lt, rxd_row, count);
    pc.textcolor(15);
    pc.textbackground(1);
}

void send_typed(Linetap& lt, Live& lv, std::uint8_t b) {
    lt.pc.textcolor(15);
    lt.pc.textbackground(1);
    if (lv.idt & 1) send_to(lt, lt.port1_addr, 3, lv.main_x1, lv.main_y1, lv.cnt_rd1, 5, b);
    if (lv.idt & 2) send_to(lt, lt.port2_addr, 15, lv.main_x2, lv.main_y2, lv.cnt_rd2, 17, b);
    lt.pc.delay(static_cast<unsigned>(lv.hinto));
}

// Handles one key of host mode; false when it ends the mode.
bool host_key(Linetap& lt, Live& lv, int c) {
    if (c == kEsc) return false;
    if (c == 0) {
        function_key(lv, lt.pc.getch());
    } else {
        send_typed(lt, lv, static_cast<std::uint8_t>(c));
    }
    host_refresh(lt, lv);
    return true;
}

}  // namespace

void main_host(Linetap& lt) {
    plat::Pc& pc = lt.pc;
    const bool host = lt.host == 1;
    Live lv;
    live_start(lt, lv);
    lv.hinto = lt.bauding > 0 ? 1000.0f * lt.wordlength / lt.bauding : 0.0f;
    display_2(lt);
    pc.textbackground(15);
    pc.textcolor(128);
    pc.gotoxy(32, 1);
    if (host) {
        pc.cprintf("<< Host >>");
        draw_panes(lt);
        host_hlp(lt);
        host_refresh(lt, lv);
    } else {
        pc.cprintf("<< Transparent >>");
        go_hlp(lt);
    }

    for (;;) {
        live_pass(lt, lv);
        if (end_requested(lt)) end_as_requested(lt, lv);
        if (!pc.kbhit()) continue;
        int c = pc.getch();
        if (!host || !host_key(lt, lv, c)) break;
    }
    live_end(lt, lv);
}

}  // namespace linetap
