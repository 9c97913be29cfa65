#pragma once
// The screen frame and the elements every screen of the monitor shares.
#include <cstdint>

#include "linetap/linetap.h"

namespace linetap {

// Writes at (x, y) of the current window: in the current colours, or (keep_char_at) in the
// colours already on screen.
void write_at(Linetap& lt, int x, int y, const char* text);
void write_char_at(Linetap& lt, int x, int y, std::uint8_t c);
void keep_char_at(Linetap& lt, int x, int y, std::uint8_t c);

void display_2(Linetap& lt);
void uart_color(Linetap& lt, std::int16_t clr_x1, std::int16_t clr_y1, std::int16_t clr_size);
void error_msg(Linetap& lt, std::int16_t colr_bck, std::int16_t colr_fnt);
void binary(Linetap& lt, std::uint16_t hex);
// Blanks over columns fill_left..fill_right of rows top..bottom in the current colours, and
// a single-line frame on those rows, one column inside the blanks on either side.
void framed_box(Linetap& lt, int fill_left, int top, int fill_right, int bottom);

// Key-legend bars on row 25.
void menu_hlp(Linetap& lt);
void mem_hlp(Linetap& lt);
void save_hlp(Linetap& lt);
void open_hlp(Linetap& lt);
void irq_hlp(Linetap& lt);
void addr_hlp(Linetap& lt);
void host_hlp(Linetap& lt);
void go_hlp(Linetap& lt);

// The drop-down menu's drawers (each highlights its item) and the menu-bar titles.
void setup_menu(Linetap& lt);
void open_menu(Linetap& lt);
void record_menu(Linetap& lt);
void go_menu(Linetap& lt);
void host_menu(Linetap& lt);
void trans_menu(Linetap& lt);
void quit_menu(Linetap& lt);
void file_menu(Linetap& lt);
void help_key(Linetap& lt);

}  // namespace linetap
