// The main screen's frame and the small elements every screen shares: entry fields,
// the popup box, the key-legend bars and the bit splitter.
#include <cstddef>
#include <cstdint>

#include "linetap/shell/screen.h"

namespace linetap {

namespace {

constexpr std::uint8_t kLowerHalf = 0xDC;
constexpr std::uint8_t kDoubleH = 0xCD, kDoubleV = 0xBA;
constexpr std::uint8_t kDoubleTopLeft = 0xC9, kDoubleTopRight = 0xBB;
constexpr std::uint8_t kDoubleBottomLeft = 0xC8, kDoubleBottomRight = 0xBC;
constexpr std::uint8_t kDoubleTeeDown = 0xCB, kDoubleTeeUp = 0xCA;
constexpr std::uint8_t kSingleH = 0xC4, kSingleV = 0xB3;
constexpr std::uint8_t kSingleTopLeft = 0xDA, kSingleTopRight = 0xBF;
constexpr std::uint8_t kSingleBottomLeft = 0xC0, kSingleBottomRight = 0xD9;
constexpr std::uint8_t kDownTriangle = 0x1F;
constexpr int kArrowDown = 25, kArrowUp = 24;

// The order is the row order: signal_rows puts entry i on row first_row + i, so with a first row
// of 4 DCD is on row 4 and RI on row 11.
const char* const kSignalNames[8] = {"DCD", "RXD", "TXD", "DTR", "DSR", "RTS", "CTS", "RI"};

// One device box of the frame, in the colours already on screen.
void device_box(Linetap& lt, int top, int bottom, int line_end) {
    for (int x = 2; x <= line_end; ++x) {
        keep_char_at(lt, x, top, kDoubleH);
        keep_char_at(lt, x, bottom, kDoubleH);
    }
    // The sides start on the top row itself, so the corners have to be drawn after them.
    for (int y = top; y < bottom; ++y) {
        keep_char_at(lt, 1, y, kDoubleV);
        keep_char_at(lt, 80, y, kDoubleV);
    }
    keep_char_at(lt, 1, top, kDoubleTopLeft);
    keep_char_at(lt, 80, top, kDoubleTopRight);
    keep_char_at(lt, 1, bottom, kDoubleBottomLeft);
    keep_char_at(lt, 80, bottom, kDoubleBottomRight);
}

void panel_header(Linetap& lt, int row) {
    // The blanks lay down the background for columns 64 to 79; the captions then go through
    // printf, which keeps the colours already in those cells.
    lt.pc.textbackground(6);
    lt.pc.gotoxy(64, row);
    for (int x = 64; x <= 79; ++x) lt.pc.cprintf(" ");
    lt.pc.gotoxy(64, row);
    lt.pc.printf("SIG");
    lt.pc.gotoxy(68, row);
    lt.pc.printf("STAT");
    lt.pc.gotoxy(77, row);
    lt.pc.printf("CNT");
}

void divider(Linetap& lt, int top, int bottom) {
    // The tees replace cells of the horizontal lines, so the device box must be drawn first.
    keep_char_at(lt, 63, top, kDoubleTeeDown);
    keep_char_at(lt, 63, bottom, kDoubleTeeUp);
    for (int y = top + 1; y < bottom; ++y) keep_char_at(lt, 63, y, kDoubleV);
}

void signal_rows(Linetap& lt, int first_row) {
    for (int i = 0; i < 8; ++i) {
        lt.pc.gotoxy(64, first_row + i);
        // The widths add up to the panel: 5 + 1 + 10 = 16 columns, 64 to 79. The state block lands
        // in column 69, and the counter ends in column 79 under the end of "CNT".
        lt.pc.cprintf("%-5s%c%10s", kSignalNames[i], kLowerHalf, "0");
    }
}

// A key-legend bar: key names in red, meanings in black, on light grey, row 25.
struct Segment {
    const char* key;  // null: the arrow pair, " " and the down and up arrows
    const char* meaning;
};

// Writes over row 25 without clearing it, so tail_blanks has to cover what a longer legend left
// behind. The address legend is 46 characters plus 14 blanks, 60 in all, which stops short of the
// ON/OFF key at column 65.
template <std::size_t N>
void legend(Linetap& lt, const Segment (&segments)[N], int tail_blanks = 0) {
    lt.pc.window(1, 25, 80, 25);
    lt.pc.textbackground(15);
    for (const Segment& s : segments) {
        lt.pc.textcolor(4);
        if (s.key) {
            lt.pc.cprintf("%s", s.key);
        } else {
            lt.pc.cprintf(" %c%c", kArrowDown, kArrowUp);
        }
        lt.pc.textcolor(0);
        lt.pc.cprintf("%s", s.meaning);
    }
    lt.pc.textcolor(0);
    for (int i = 0; i < tail_blanks; ++i) lt.pc.cprintf(" ");
    // Back to the 24-row main window, on which the callers' coordinates and clears rely.
    lt.pc.window(1, 1, 80, 24);
}

}  // namespace

void write_at(Linetap& lt, int x, int y, const char* text) {
    lt.pc.gotoxy(x, y);
    lt.pc.cprintf("%s", text);
}

void write_char_at(Linetap& lt, int x, int y, std::uint8_t c) {
    lt.pc.gotoxy(x, y);
    lt.pc.cprintf("%c", c);
}

// Goes through printf, which changes the character but keeps the cell's colours; write_char_at
// uses the current colours instead.
void keep_char_at(Linetap& lt, int x, int y, std::uint8_t c) {
    lt.pc.gotoxy(x, y);
    lt.pc.printf("%c", c);
}

// Paints from back to front: the bottom bar, the cleared main window, the boxes, then captions and
// panels on top. Later steps overwrite cells of earlier ones, so the order must stay.
void display_2(Linetap& lt) {
    plat::Pc& pc = lt.pc;

    pc.window(1, 25, 80, 25);
    pc.textbackground(15);
    pc.textcolor(0);
    pc.clrscr();
    // Coordinates count from the window's corner, so row 1 here is screen row 25.
    pc.gotoxy(65, 1);
    // The text is written first and its two blocks are then coloured. The second is in column 74:
    // the first in 65, then eight characters of " = OFF  ".
    pc.printf("%c = OFF  %c = ON", kLowerHalf, kLowerHalf);
    pc.textcolor(14);
    write_char_at(lt, 65, 1, kLowerHalf);
    pc.textcolor(4);
    write_char_at(lt, 74, 1, kLowerHalf);

    // Leaves row 25 outside the window, so the clear below doesn't wipe the bar just drawn.
    pc.window(1, 1, 80, 24);
    pc.textbackground(1);
    pc.textcolor(15);
    pc.clrscr();

    device_box(lt, 2, 12, 79);
    device_box(lt, 14, 24, 80);

    pc.textcolor(0);
    pc.textbackground(15);
    pc.gotoxy(1, 1);
    for (int x = 1; x <= 80; ++x) pc.cprintf(" ");

    // The box captions are written with printf and so keep the box's own colours, although black
    // on light grey is set for the menu bar.
    pc.gotoxy(34, 2);
    pc.printf("   DTE1    ");
    pc.gotoxy(34, 14);
    pc.printf(" DTE2/DCE2 ");

    pc.gotoxy(5, 1);
    pc.cprintf("ile");
    pc.gotoxy(11, 1);
    pc.cprintf("elp");
    // The hot letters are written separately, in red, in front of "ile" and "elp".
    pc.textcolor(4);
    write_char_at(lt, 4, 1, 'F');
    write_char_at(lt, 10, 1, 'H');

    pc.textcolor(15);
    pc.textbackground(0);
    // Clears rows 3 to 11 and 15 to 23. The first row of each block is then covered by a panel
    // header, and the other eight by the signal rows.
    for (int first : {3, 15}) {
        for (int y = first; y < first + 9; ++y) {
            pc.gotoxy(65, y);
            for (int x = 65; x <= 78; ++x) pc.cprintf(" ");
        }
    }

    panel_header(lt, 3);
    panel_header(lt, 15);

    divider(lt, 2, 12);
    divider(lt, 14, 24);

    // panel_header left its own background colour set; the signal rows need black.
    pc.textbackground(0);
    signal_rows(lt, 4);
    signal_rows(lt, 16);
}

// Takes clr_size + 1 columns, since the arrow stands after the field. Black on green stays set on
// return, so a caller must choose its colours again before it writes.
void uart_color(Linetap& lt, std::int16_t clr_x1, std::int16_t clr_y1, std::int16_t clr_size) {
    lt.pc.textbackground(1);
    lt.pc.gotoxy(clr_x1, clr_y1);
    for (int i = 0; i < clr_size; ++i) lt.pc.cprintf(" ");
    lt.pc.textbackground(2);
    lt.pc.textcolor(0);
    write_char_at(lt, clr_x1 + clr_size, clr_y1, kDownTriangle);
}

// Fills and draws in the current colours, which the caller sets first. The frame runs one column
// inside the fill on the left and right: a fill from 20 to 53 has its sides in columns 21 and 52.
// At the top and bottom the frame lies on the edge rows.
void framed_box(Linetap& lt, int fill_left, int top, int fill_right, int bottom) {
    const int left = fill_left + 1, right = fill_right - 1;
    for (int y = top; y <= bottom; ++y) {
        lt.pc.gotoxy(fill_left, y);
        for (int x = fill_left; x <= fill_right; ++x) lt.pc.cprintf(" ");
    }
    for (int x = left; x <= right; ++x) {
        write_char_at(lt, x, top, kSingleH);
        write_char_at(lt, x, bottom, kSingleH);
    }
    for (int y = top; y <= bottom; ++y) {
        write_char_at(lt, left, y, kSingleV);
        write_char_at(lt, right, y, kSingleV);
    }
    // Last, because the lines and sides above also run through the corner cells.
    write_char_at(lt, left, top, kSingleTopLeft);
    write_char_at(lt, right, top, kSingleTopRight);
    write_char_at(lt, left, bottom, kSingleBottomLeft);
    write_char_at(lt, right, bottom, kSingleBottomRight);
}

// Draws an empty box and leaves its colours set, so the caller can write the message into it.
void error_msg(Linetap& lt, std::int16_t colr_bck, std::int16_t colr_fnt) {
    lt.pc.textbackground(colr_bck);
    lt.pc.textcolor(colr_fnt);
    framed_box(lt, 30, 8, 50, 13);
}

// Splits the low eight bits into bin[8] down to bin[1], most significant first; bin[0] is not
// touched and higher bits are ignored. 0x05 sets bin[3] and bin[1]. Each call overwrites the
// shared array, so read it before the next one.
void binary(Linetap& lt, std::uint16_t hex) {
    std::uint16_t mask = 0x80;
    for (int k = 8; k >= 1; --k) {
        lt.bin[k] = (hex & mask) != 0 ? 1 : 0;
        mask >>= 1;
    }
}

void menu_hlp(Linetap& lt) {
    legend(lt, {{" Enter", "Select"}, {nullptr, "Change"}, {"  Esc", "Cancel"}});
}

// The arrows belong to the first key's name here, so they are written into the string as codes
// 0x19 and 0x18, the same two characters as kArrowDown and kArrowUp.
void mem_hlp(Linetap& lt) {
    legend(
        lt,
        {{" PgUp/PgDwn\x19\x18", "Next lines"}, {"  Tab", "Next Window"}, {"  Esc", "Abandon   "}});
}

void save_hlp(Linetap& lt) {
    legend(lt,
           {{" Enter", "Select"},
            {"  BckSpc", "Change"},
            {"  Tab", "Next"},
            {"  Esc", "Cancel"},
            {"  F1", "continue w/out saving"}},
           3);
}

void open_hlp(Linetap& lt) {
    legend(lt,
           {{" Enter", "Select"}, {"  BckSpc", "Change"}, {"  Tab", "Next"}, {"  Esc", "Cancel"}});
}

void irq_hlp(Linetap& lt) {
    legend(lt, {{" Enter", "Select"}, {nullptr, "Change"}, {"  Tab", "Next"}, {"  Esc", "Cancel"}},
           14);
}

void addr_hlp(Linetap& lt) {
    legend(lt,
           {{" Enter", "Select"}, {"  BckSpc", "Change"}, {"  Tab", "Next"}, {"  Esc", "Cancel"}},
           14);
}

void host_hlp(Linetap& lt) {
    legend(lt, {{" F1", "Change terminal"},
                {"  F2", "DTR1"},
                {"  F3", "RTS1"},
                {"  F4", "DTR2"},
                {"  F5", "RTS2"},
                {"  Esc", "Quit"}});
}

// Uses printf, so the text takes on the bar's colours whatever the caller has set. Nothing is
// cleared, so the ON/OFF key on the right stays.
void go_hlp(Linetap& lt) {
    lt.pc.window(1, 25, 80, 25);
    lt.pc.printf(" Press any key to stop.....");
    lt.pc.window(1, 1, 80, 24);
}

}  // namespace linetap
