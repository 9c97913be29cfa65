#include "hw/console.h"

#include <algorithm>
#include <cstdio>

namespace hw {

Console::Console() = default;

void Console::set_window(int left, int top, int right, int bottom) {
    // A window that is inverted or off the screen is refused whole, leaving the old window and
    // cursor.
    if (left < 1 || top < 1 || right > kCols || bottom > kRows || left > right || top > bottom)
        return;
    left_ = left - 1;
    top_ = top - 1;
    right_ = right - 1;
    bottom_ = bottom - 1;
    cx_ = left_;
    cy_ = top_;
    drawn_ = true;
    touch();
}

void Console::move_to(int x, int y) {
    // With left_ = 10, x = 3 gives ax = 12. x and y need their own lower check, since x = 0 would
    // give column 9, on the screen but outside the window.
    int ax = left_ + x - 1, ay = top_ + y - 1;
    if (x < 1 || y < 1 || ax > right_ || ay > bottom_) return;
    cx_ = ax;
    cy_ = ay;
    touch();
}

void Console::text_color(int c) {
    // Replaces blink and text colour, keeps the background: 0x17 with c = 0x8E becomes 0x9E.
    attr_ = static_cast<std::uint8_t>((attr_ & 0x70) | (c & 0x8F));
}

void Console::text_background(int c) {
    attr_ = static_cast<std::uint8_t>((attr_ & 0x8F) | ((c & 0x07) << 4));
}

void Console::clear_window() {
    for (int r = top_; r <= bottom_; ++r)
        for (int c = left_; c <= right_; ++c) set_cell(r, c, Cell{' ', attr_});
    cx_ = left_;
    cy_ = top_;
    touch();
}

void Console::set_cursor_shape(int shape) {
    if (shape != shape_) ++content_changes_;
    shape_ = shape;
    touch();
}

void Console::scroll_up(int left, int top, int right, int bottom, std::uint8_t fill_attr) {
    // Going from the top down, each row is read before it is overwritten; stopping short of bottom
    // keeps r + 1 inside the region.
    for (int r = top; r < bottom; ++r)
        for (int c = left; c <= right; ++c) cells_[r][c] = cells_[r + 1][c];
    for (int c = left; c <= right; ++c) cells_[bottom][c] = Cell{' ', fill_attr};
    ++content_changes_;
}

// One byte written in the area from (left, top) to (right, bottom): bell, backspace, line
// feed (same column), carriage return, or a character at the cursor, which then wraps at
// the area's right edge; a line feed or a wrap at its foot scrolls the area. With
// `keep_colours` a character, and a scroll's new line, take the attribute already under
// the cursor, else the current colours. False for the bell, which changes nothing shown.
bool Console::put(std::uint8_t b, int left, int top, int right, int bottom, bool keep_colours) {
    auto colours = [&] { return keep_colours ? cells_[cy_][cx_].attr : attr_; };
    auto newline = [&] {
        if (cy_ < bottom) {
            ++cy_;
        } else {
            scroll_up(left, top, right, bottom, colours());
        }
    };
    switch (b) {
        case 7:
            if (on_bell) on_bell();
            return false;
        case 8:
            if (cx_ > left) --cx_;
            break;
        case 10:
            newline();
            break;
        case 13:
            cx_ = left;
            break;
        default:
            set_cell(cy_, cx_, Cell{b, colours()});
            if (++cx_ > right) {
                cx_ = left;
                newline();
            }
    }
    touch();
    return true;
}

void Console::put_current(std::uint8_t b) {
    if (put(b, left_, top_, right_, bottom_, false)) drawn_ = true;
}

void Console::put_keep(std::uint8_t b) {
    put(b, 0, 0, kCols - 1, kRows - 1, true);
}

void Console::put_line(std::uint8_t b) {
    if (on_line_byte) on_line_byte(b);
    put(b, 0, 0, kCols - 1, kRows - 1, false);
}

std::string Console::text(int col, int row, int len) const {
    std::string s;
    // Stops at the right edge: col 78 with len 10 yields three cells.
    for (int i = 0; i < len && col + i <= kCols; ++i) s += static_cast<char>(cell(col + i, row).ch);
    return s;
}

std::string Console::dump() const {
    std::string out;
    for (int r = 1; r <= kRows; ++r) {
        char head[8];
        std::snprintf(head, sizeof head, "%2d|", r);
        out += head;
        for (int c = 1; c <= kCols; ++c) {
            std::uint8_t ch = cell(c, r).ch;
            out += (ch >= 32 && ch < 127) ? static_cast<char>(ch) : (ch == 0 ? ' ' : '.');
        }
        out += "|\n";
    }
    return out;
}

}  // namespace hw
