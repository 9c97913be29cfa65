/*
 * Draws the emulated text console, centred, as terminal escape sequences appended to a string,
 * sending only cells that differ from the last picture. render compares the console with shown_
 * and for a changed cell calls move, then put_cell, which calls set_attr. These share a record of
 * the terminal's cursor place and attribute, where -1 means unknown, so the output must reach the
 * terminal complete and in order. resize sets the offsets and has the next picture drawn whole.
 */
#include "host/terminal_screen.h"

#include <strings.h>

#include <cstdio>

#include "host/cp437.h"

namespace host {

namespace {

using Cell = hw::Console::Cell;

constexpr int kCols = hw::Console::kCols;
constexpr int kRows = hw::Console::kRows;
// A forward gap this short is crossed by sending the cells again rather than a move.
constexpr int kRewriteGap = 3;

struct Rgb {
    int r, g, b;
};
constexpr Rgb kCgaPalette[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

int fg_of(int attr) {
    return attr & 0x0F;
}
// Three bits only, because bit 7 is blink: attribute 9E is colour 14 on 1, blinking.
int bg_of(int attr) {
    return (attr >> 4) & 0x07;
}
bool blink_of(int attr) {
    return (attr & 0x80) != 0;
}

// DOS colour numbers count blue as bit 0 and red as bit 2; the terminal's the other way.
int ansi_index(int dos) {
    // Swaps bits 0 and 2 and drops bit 3: 1 (blue) becomes 4, 6 becomes 3.
    return ((dos & 1) << 2) | (dos & 2) | ((dos & 4) >> 2);
}

// Appends bare parameters, without the escape or the closing m, so that set_attr can join several
// in one sequence. Colour 14 as foreground gives 38;2;255;255;85 in true colour and otherwise 90 +
// 3 = 93.
void append_colour(std::string& s, int dos, bool background, ColourDepth depth) {
    char buf[48];
    if (depth == ColourDepth::kTrueColour) {
        const Rgb& c = kCgaPalette[dos];
        std::snprintf(buf, sizeof buf, "%d;2;%d;%d;%d", background ? 48 : 38, c.r, c.g, c.b);
    } else if (background) {
        std::snprintf(buf, sizeof buf, "%d", 40 + ansi_index(dos));
    } else {
        std::snprintf(buf, sizeof buf, "%d", (dos >= 8 ? 90 : 30) + ansi_index(dos & 7));
    }
    s += buf;
}

void append_cup(std::string& out, int col, int row) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", row + 1, col + 1);
    out += buf;
}

}  // namespace

ColourDepth colour_depth_from(const char* colorterm) {
    if (colorterm &&
        (strcasecmp(colorterm, "truecolor") == 0 || strcasecmp(colorterm, "24bit") == 0))
        return ColourDepth::kTrueColour;
    return ColourDepth::kStandard16;
}

// Autowrap goes off (?7l) so that writing the last column cannot carry the cursor to the next line
// or scroll the picture.
std::string terminal_enter_sequence() {
    return "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[2J";
}

std::string terminal_leave_sequence() {
    return "\x1b[0m\x1b[?25h\x1b[0 q\x1b[?7h\x1b[?1049l";
}

// For 80 by 25 cells, a terminal of 100 by 31 gives offsets 10 and 3. The old offsets no longer
// hold, so the whole picture, or the size message, is sent again.
void TerminalScreen::resize(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
    ox_ = (cols - kCols) / 2;
    oy_ = (rows - kRows) / 2;
    full_ = true;
    small_shown_ = false;
}

void TerminalScreen::render(const hw::Console& console, std::string& out) {
    if (too_small()) {
        render_too_small(out);
        return;
    }
    small_shown_ = false;
    const bool full = full_;
    if (full) {
        out += "\x1b[0m\x1b[2J";
        term_attr_ = -1;
        term_col_ = term_row_ = -1;
        full_ = false;
    }
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) {
            const Cell& cell = console.cell(c + 1, r + 1);
            if (!full && cell == shown_[r][c]) continue;
            move(c, r, out);
            put_cell(cell, out);
            shown_[r][c] = cell;
        }
    }
    // The cursor is placed after the cells, since drawing them moves it.
    int shape = console.cursor_shape();
    if (shape != hw::Console::kHidden)
        move(console.cursor_col() - 1, console.cursor_row() - 1, out);
    if (shape != term_cursor_) {
        if (shape == hw::Console::kHidden) {
            out += "\x1b[?25l";
        } else {
            // A PC's cursor blinks: a blinking block for solid, a blinking underline for normal.
            out += shape == hw::Console::kSolid ? "\x1b[1 q" : "\x1b[3 q";
            if (term_cursor_ <= hw::Console::kHidden) out += "\x1b[?25h";
        }
        term_cursor_ = shape;
    }
}

void TerminalScreen::render_too_small(std::string& out) {
    if (small_shown_) return;
    small_shown_ = true;
    // The message overwrites the picture, so the next render that fits must start from a cleared
    // screen.
    full_ = true;
    char msg[96];
    int len =
        std::snprintf(msg, sizeof msg, "Please make the terminal at least %d x %d (it is %d x %d)",
                      kCols, kRows, cols_, rows_);
    if (len > cols_) len = cols_ > 0 ? cols_ : 0;
    out += "\x1b[0m\x1b[?25l\x1b[2J";
    append_cup(out, (cols_ - len) / 2, rows_ > 1 ? rows_ / 2 - 1 : 0);
    out.append(msg, static_cast<std::size_t>(len));
    term_attr_ = -1;
    term_col_ = term_row_ = -1;
    term_cursor_ = hw::Console::kHidden;
}

// Puts the terminal cursor on console cell (col, row), 0-based, by the shortest way known:
// nothing, sending the few cells in between again, a move forward, or an absolute move.
void TerminalScreen::move(int col, int row, std::string& out) {
    int tcol = ox_ + col, trow = oy_ + row;
    if (term_row_ == trow && term_col_ == tcol) return;
    // The terminal's cursor must not be left of the console's area, or `from` would be negative
    // and index before the row in shown_.
    if (term_row_ == trow && term_col_ >= ox_ && term_col_ < tcol) {
        int gap = tcol - term_col_;
        int from = term_col_ - ox_;
        // Sending cells again pays only without colour changes: crossing 3 cells takes 3
        // characters, while the move ESC [ 3 C takes 4.
        bool same_colours = true;
        for (int c = from; c < col; ++c)
            same_colours = same_colours && shown_[row][c].attr == term_attr_;
        if (gap <= kRewriteGap && same_colours) {
            for (int c = from; c < col; ++c) put_cell(shown_[row][c], out);
            return;
        }
        char buf[24];
        std::snprintf(buf, sizeof buf, gap == 1 ? "\x1b[C" : "\x1b[%dC", gap);
        out += buf;
        term_col_ = tcol;
        return;
    }
    append_cup(out, tcol, trow);
    term_col_ = tcol;
    term_row_ = trow;
}

void TerminalScreen::set_attr(std::uint8_t attr, std::string& out) {
    if (term_attr_ == attr) return;
    std::string s = "\x1b[";
    auto sep = [&s] {
        if (s.size() > 2) s += ';';
    };
    // With the attribute unknown, a leading 0 resets everything and both colours follow. Otherwise
    // only the differences go out: 07 to 0F sends just 97 with 16 colours.
    bool all = term_attr_ < 0;
    if (all) s += '0';
    if (all || fg_of(term_attr_) != fg_of(attr)) {
        sep();
        append_colour(s, fg_of(attr), false, depth_);
    }
    if (all || bg_of(term_attr_) != bg_of(attr)) {
        sep();
        append_colour(s, bg_of(attr), true, depth_);
    }
    if (blink_of(attr) && (all || !blink_of(term_attr_))) {
        sep();
        s += '5';
    } else if (!blink_of(attr) && !all && blink_of(term_attr_)) {
        sep();
        s += "25";
    }
    s += 'm';
    out += s;
    term_attr_ = attr;
}

void TerminalScreen::put_cell(const Cell& cell, std::string& out) {
    set_attr(cell.attr, out);
    append_utf8(out, cp437_to_unicode(cell.ch));
    // At the last column the terminal cursor stays put (no autowrap): its place is unsure.
    if (++term_col_ >= cols_) term_col_ = term_row_ = -1;
}

}  // namespace host
