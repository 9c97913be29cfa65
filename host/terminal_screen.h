#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "hw/console.h"

namespace host {

enum class ColourDepth {
    kStandard16,  // the 16 standard terminal colours
    kTrueColour,  // 24-bit colour: the exact CGA palette
};

// 24-bit colour when COLORTERM says the terminal has it ("truecolor" or "24bit").
ColourDepth colour_depth_from(const char* colorterm);

// The control sequences around a session on the real terminal.
std::string terminal_enter_sequence();  // alternate screen, no autowrap
std::string terminal_leave_sequence();  // colours, cursor, autowrap and the main screen back

// Draws the console on a terminal of a given size and remembers what the terminal shows, so
// that each frame sends only the cells that changed, with short cursor moves and only the
// colour changes needed. The 80 x 25 screen is centred in a larger terminal; a smaller one
// gets a message asking for more room instead.
class TerminalScreen {
  public:
    explicit TerminalScreen(ColourDepth depth) : depth_(depth) {}

    void resize(int cols, int rows);  // and draw everything again
    void invalidate() { full_ = true; }
    int cols() const { return cols_; }
    int rows() const { return rows_; }
    bool too_small() const { return cols_ < hw::Console::kCols || rows_ < hw::Console::kRows; }

    // Appends what brings the terminal from the last frame to this one (nothing when
    // nothing changed).
    void render(const hw::Console& console, std::string& out);

  private:
    void render_too_small(std::string& out);
    void move(int col, int row, std::string& out);
    void set_attr(std::uint8_t attr, std::string& out);
    void put_cell(const hw::Console::Cell& cell, std::string& out);

    ColourDepth depth_;
    int cols_ = hw::Console::kCols, rows_ = hw::Console::kRows;
    int ox_ = 0, oy_ = 0;  // where the console's top left cell is (0-based)
    bool full_ = true;
    bool small_shown_ = false;
    std::array<std::array<hw::Console::Cell, hw::Console::kCols>, hw::Console::kRows> shown_{};
    // What the terminal is known to be at; -1 when unknown.
    int term_col_ = -1, term_row_ = -1;
    int term_attr_ = -1;
    int term_cursor_ = -1;  // the console cursor shape last set
};

}  // namespace host
