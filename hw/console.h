#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace hw {

// The text screen: 80 x 25 cells of a code page 437 character and an attribute byte
// (bit 7 blink, bits 6-4 background, bits 3-0 text colour). Positions given to the public
// interface are 1-based (column, row) as the programs count them.
class Console {
  public:
    static constexpr int kCols = 80;
    static constexpr int kRows = 25;

    struct Cell {
        std::uint8_t ch = ' ';
        std::uint8_t attr = 0x07;
        bool operator==(const Cell&) const = default;
    };
    enum CursorShape { kHidden = 0, kSolid = 1, kNormal = 2 };

    Console();

    // Window in absolute 1-based coordinates; later positions count from its corner.
    void set_window(int left, int top, int right, int bottom);
    int win_left() const { return left_ + 1; }
    int win_top() const { return top_ + 1; }
    int win_right() const { return right_ + 1; }
    int win_bottom() const { return bottom_ + 1; }

    // Cursor, relative to the window; a position outside the window is ignored.
    void move_to(int x, int y);
    int where_x() const { return cx_ - left_ + 1; }
    int where_y() const { return cy_ - top_ + 1; }
    int cursor_col() const { return cx_ + 1; }  // absolute
    int cursor_row() const { return cy_ + 1; }

    void text_color(int c);       // 0-15, plus 128 for blink
    void text_background(int c);  // only the low three bits count
    void restore_colors() { attr_ = initial_attr_; }
    std::uint8_t attr() const { return attr_; }

    void clear_window();
    void set_cursor_shape(int shape);
    int cursor_shape() const { return shape_; }

    // Current-colours write of one byte: current colours, inside the window, with bell,
    // backspace, line feed (same column) and carriage return; wraps and scrolls the window.
    void put_current(std::uint8_t b);
    // Keep-colours (teletype) write: the character goes at the cursor and keeps the colour
    // already on the cell; wraps at the screen edge and scrolls the whole screen.
    void put_keep(std::uint8_t b);
    // Line write: current colours on the whole screen; the whole screen scrolls.
    void put_line(std::uint8_t b);
    void line_end() {
        put_line('\r');
        put_line('\n');
    }

    const Cell& cell(int col, int row) const { return cells_[row - 1][col - 1]; }
    // Text of `len` cells from (col, row), as code page 437 bytes.
    std::string text(int col, int row, int len) const;
    std::string dump() const;  // whole screen, one line per row, for failure messages

    // True once something was drawn on the screen directly (a current-colours write, a
    // clear, a cell set): until then it holds only text written through standard output
    // and the line writes, a transcript worth keeping when the program ends.
    bool drawn() const { return drawn_; }
    // Bumped by every change a viewer could see (cells, cursor, shape).
    std::uint64_t version() const { return version_; }
    // Bumped only when what the cells show changes (or the cursor's shape): a cursor move,
    // or writing a cell with what it already holds, leaves it as it is.
    std::uint64_t content_changes() const { return content_changes_; }
    std::function<void()> on_bell;
    // Sees every byte given to the line write, as it is written (plain line output).
    std::function<void(std::uint8_t)> on_line_byte;

  private:
    void scroll_up(int left, int top, int right, int bottom, std::uint8_t fill_attr);
    bool put(std::uint8_t b, int left, int top, int right, int bottom, bool keep_colours);
    void touch() { ++version_; }
    void set_cell(int row, int col, Cell v) {
        Cell& at = cells_[row][col];
        if (at == v) return;
        at = v;
        ++content_changes_;
    }

    std::array<std::array<Cell, kCols>, kRows> cells_{};
    int left_ = 0, top_ = 0, right_ = kCols - 1, bottom_ = kRows - 1;  // 0-based window
    int cx_ = 0, cy_ = 0;                                              // 0-based absolute
    std::uint8_t attr_ = 0x07;
    std::uint8_t initial_attr_ = 0x07;
    int shape_ = kNormal;
    std::uint64_t version_ = 0;
    bool drawn_ = false;
    std::uint64_t content_changes_ = 0;
};

}  // namespace hw
