#pragma once
// What the three live modes share: their local state, the start that installs the
// receive handlers and programs the UARTs, the display of one ring byte, the modem
// status poll, and the end that puts the interrupt system back as it was found.
#include <array>
#include <cstdint>

#include "linetap/linetap.h"

namespace linetap {

// Local state of one run of a live mode; it starts afresh with every run.
struct Live {
    std::int16_t x1 = 1, y1 = 1, x2 = 1, y2 = 1;  // next cell in the data windows
    // Signal change counters of DTE1 and DTE2/DCE2.
    std::uint64_t cnt_dcd1 = 0, cnt_dtr1 = 0, cnt_dsr1 = 0, cnt_rts1 = 0, cnt_cts1 = 0, cnt_ri1 = 0;
    std::uint64_t cnt_dcd2 = 0, cnt_dtr2 = 0, cnt_dsr2 = 0, cnt_rts2 = 0, cnt_cts2 = 0, cnt_ri2 = 0;
    std::int16_t mcr_com1 = 0x08, mcr_com2 = 0x08;  // last written modem control values
    std::int16_t uart_var = 0;                      // line control value
    std::int16_t set_vect_com1 = 0, set_vect_com2 = 0;
    std::int16_t irq1_temp = 0, irq2_temp = 0;  // mask registers before unmasking
    std::int16_t sig_com1 = 0, sig_com2 = 0;    // modem status of this pass
    std::uint8_t ri_seen1 = 0, ri_seen2 = 0;    // RI as the previous poll found it
    // Monitor mode: the signal counter last written on each screen row (kNotShown: none
    // yet), so that a pass rewrites only the counters that changed.
    static constexpr std::uint64_t kNotShown = ~std::uint64_t{0};
    std::array<std::uint64_t, 26> shown_cnt = [] {
        std::array<std::uint64_t, 26> a{};
        a.fill(kNotShown);
        return a;
    }();

    // Host mode.
    std::int16_t main_x1 = 1, main_y1 = 1, main_x2 = 1, main_y2 = 1;  // typing panes
    std::int16_t idt = 1;  // typed bytes go to 1 DTE1, 2 DTE2/DCE2, 3 both
    std::int16_t dt1 = 0, rt1 = 0, dt2 = 0, rt2 = 0;  // the PC's DTR and RTS outputs
    std::uint64_t cnt_rd1 = 0, cnt_rd2 = 0;           // typed bytes sent
    float hinto = 0.0f;                               // pause after each typed byte, milliseconds
};

// Bytes of one ring shown in one pass at most, so that the modem poll and the key test
// still come round under traffic that arrives faster than it can be shown.
constexpr int kBytesPerPass = 64;

// Resets the rings and counters, installs the handlers, unmasks the IRQs, programs both
// UARTs and hides the cursor.
void live_start(Linetap& lt, Live& lv);
// Shows the bytes pending in ring `port` (at most kBytesPerPass) and writes their
// capture-file entries.
void show_pending(Linetap& lt, Live& lv, int port);
// Polls both modem status registers: shows, counts and (in monitor mode) relays lines.
void poll_modem(Linetap& lt, Live& lv);
// RXD and TXD indicators of both devices back to off.
void data_lights_off(Linetap& lt);
// One pass of a live mode's loop: the pending bytes of both rings, the modem status poll,
// the data indicators off.
void live_pass(Linetap& lt, Live& lv);
// Restores masks (reverse order) and vectors, clears the FIFOs, closes the capture files.
void live_end(Linetap& lt, Live& lv);

// A run without a screen was asked from outside to end.
bool end_requested(const Linetap& lt);
// Ends such a run: what the rings hold is shown and captured, the mode ends as a key would
// end it, and the program with one line of what each device sent.
[[noreturn]] void end_as_requested(Linetap& lt, Live& lv);

// An indicator at column 69 of `row`: red (on) or yellow (off).
void light(Linetap& lt, int row, bool on);
// A counter printed "%10.0f" at column 70 of `row`, keeping the colours there.
void print_count(Linetap& lt, int row, std::uint64_t value);

}  // namespace linetap
