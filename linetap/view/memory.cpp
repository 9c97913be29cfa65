// The memory capture viewer: both rings, oldest byte first, one window at a time.
#include <cstring>

#include "hw/keys.h"
#include "linetap/shell/screen.h"
#include "linetap/view/render.h"
#include "linetap/view/view.h"

namespace linetap {

namespace {

using namespace hw::keys;

constexpr int kRowsPerWindow = 9;
constexpr int kFirstCol = 2;
constexpr int kEndCol = 62;  // a row is full when the column reaches this

struct Window {
    int top;    // 3 (DTE1) or 15 (DTE2/DCE2)
    int count;  // valid bytes in the ring
    const std::uint8_t* ring;
    int counter_row;  // 6 or 18
};

// Puts a wrapped ring into time order through the scratch block.
void trans(Linetap& lt, std::uint8_t* start, std::uint8_t*& out, std::uint8_t* end,
           std::uint32_t full_cnt, std::uint32_t& full_flag, std::uint64_t& count) {
    if (full_flag != 1) return;
    out = start + full_cnt;
    lt.buffer_temp = lt.buffer_temp_start;
    do {
        *lt.buffer_temp++ = *out++;
        if (out >= end) out = start;
    } while (out != start + full_cnt);
    count = 0;
    const std::uint8_t* from = lt.buffer_temp_start;
    for (out = start; out < end; ++out) {
        *out = *from++;
        ++count;
    }
    full_flag = 0;
}

// Draws the window from byte s; returns the index after the last byte shown and leaves the
// position after it in (x, r).
int draw(Linetap& lt, const Window& w, int s, int& x, int& r) {
    plat::Pc& pc = lt.pc;
    for (int row = w.top; row < w.top + kRowsPerWindow; ++row) {
        pc.gotoxy(kFirstCol, row);
        pc.cprintf("%*s", kEndCol - kFirstCol + 1, "");
    }
    x = kFirstCol;
    r = w.top;
    int i = s;
    const Format& format = format_of(lt);
    while (i < w.count && r < w.top + kRowsPerWindow) {
        show_byte(lt, format, w.ring[i], x, r);
        x += format.cells;
        ++i;
        if (x >= kEndCol) {
            x = kFirstCol;
            ++r;
        }
    }
    pc.gotoxy(70, w.counter_row);
    pc.printf("%10i", i);
    return i;
}

void mem_show(Linetap& lt, const Window& w) {
    int x, r;
    draw(lt, w, 0, x, r);
    lt.pc.cursor_type(2);
}

void mem_win(Linetap& lt, const Window& w) {
    plat::Pc& pc = lt.pc;
    pc.cursor_type(2);
    int s = 0;
    const int row = format_of(lt).bytes_per_row;
    for (;;) {
        int x, r;
        int e = draw(lt, w, s, x, r);
        if (e == w.count) {
            pc.gotoxy(x, r);
        } else {
            pc.gotoxy(kEndCol, w.top + kRowsPerWindow - 1);
        }
        lt.mem_key = static_cast<std::uint8_t>(pc.getch());
        long start = s;
        if (view_step(lt.mem_key, start, row, e < w.count) == ViewStep::kLeave) {
            pc.cursor_type(0);
            return;
        }
        s = static_cast<std::int16_t>(start);  // the start is a 16-bit value
    }
}

Window upper(Linetap& lt) {
    return Window{3, static_cast<std::int16_t>(lt.cnt_rxd2), lt.buffer_start_com1, 6};
}
Window lower(Linetap& lt) {
    return Window{15, static_cast<std::int16_t>(lt.cnt_rxd1), lt.buffer_start_com2, 18};
}

}  // namespace

void buffer_trans1(Linetap& lt) {
    trans(lt, lt.buffer_start_com1, lt.buffer_out_com1, lt.buffer_end_com1, lt.full_cnt1,
          lt.buffer_full1, lt.cnt_rxd2);
}

void buffer_trans2(Linetap& lt) {
    trans(lt, lt.buffer_start_com2, lt.buffer_out_com2, lt.buffer_end_com2, lt.full_cnt2,
          lt.buffer_full2, lt.cnt_rxd1);
}

void memory_window(Linetap& lt) {
    plat::Pc& pc = lt.pc;
    text_type(lt, 2);
    if (lt.fyl_ok != 0) {
        display_2(lt);
        mem_hlp(lt);
        buffer_trans1(lt);
        buffer_trans2(lt);
        pc.textcolor(14);
        pc.textbackground(0);
        mem_show(lt, lower(lt));
        do {
            mem_win(lt, upper(lt));
            if (lt.mem_key == kTab) mem_win(lt, lower(lt));
        } while (lt.mem_key == kTab);
    }
    display_2(lt);
    setup_menu(lt);
    menu_hlp(lt);
}

}  // namespace linetap
