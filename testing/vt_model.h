/*
 * Output enters through play, which splits it into glyphs, line feeds and control sequences: put
 * writes a glyph at the cursor, while csi changes the cursor, the modes or, through sgr, the
 * current colours and blink. That state persists between calls of play, so output may arrive in
 * pieces, but each piece must end on a whole sequence and a whole character because no partial
 * input is carried over. Tests then read the fields directly or take a stretch of a row with text.
 */
#pragma once
// A model of the terminal for tests that read what a program drew: plays the control
// sequences of a program's output or of tmux's `capture-pane -p -e -N` into cells with
// their glyphs and colours.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "host/cp437.h"

namespace testing_support {

// A colour as the terminal was told it: default, a palette index (0-15), or 24-bit.
struct Colour {
    int kind = 0;  // 0 default, 1 index, 2 rgb
    int value = 0;
    // Kind counts too, so palette index 0 and rgb 0 both differ from the default colour.
    bool operator==(const Colour&) const = default;
};
inline Colour indexed(int i) {
    return {1, i};
}
inline Colour rgb(int v) {
    return {2, v};
}

struct VtCell {
    char32_t ch = U' ';
    Colour fg, bg;
    bool blink = false;
};

// Plays the subset of control sequences that terminals (and tmux's captures) use for text,
// cursor moves, colours and modes.
struct VtModel {
    int cols, rows;
    std::vector<std::vector<VtCell>> cells;
    int col = 0, row = 0;
    Colour fg, bg;
    bool blink = false, cursor_visible = true, alternate = false;
    int cursor_style = 0;
    std::string unknown;  // sequences the model does not know, for failure messages

    VtModel(int c, int r) : cols(c), rows(r), cells(r, std::vector<VtCell>(c)) {}

    void play(const std::string& s) {
        std::size_t i = 0;
        while (i < s.size()) {
            auto b = static_cast<unsigned char>(s[i]);
            if (b == 0x1b && i + 1 < s.size() && s[i + 1] == '[') {
                std::size_t j = i + 2;
                while (j < s.size() && (s[j] < 0x40 || s[j] > 0x7e)) ++j;
                csi(s.substr(i + 2, j - i - 2), j < s.size() ? s[j] : '?');
                i = j + 1;
            } else if (b == '\n') {
                // A line feed also returns to column 0. Nothing scrolls: row may run past the
                // bottom, where put drops the glyphs.
                col = 0;
                ++row;
                ++i;
            } else if (b < 0x20) {
                ++i;  // BEL, CAN
            } else {
                int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
                // The mask keeps the lead byte's payload bits: for E2 95 90, n is 3, the mask 0x0F
                // leaves 2, and the two following bytes make it 0x2550.
                char32_t cp = n == 1 ? b : b & (0xFF >> (n + 1));
                for (int k = 1; k < n && i + k < s.size(); ++k)
                    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
                put(cp);
                i += n;
            }
        }
    }

    void put(char32_t cp) {
        if (row >= 0 && row < rows && col >= 0 && col < cols) cells[row][col] = {cp, fg, bg, blink};
        // The cursor stops in the last column instead of wrapping, so further glyphs overwrite
        // that cell.
        if (col < cols - 1) ++col;
    }

    static std::vector<int> numbers(const std::string& p) {
        std::vector<int> v;
        std::stringstream ss(p);
        std::string part;
        while (std::getline(ss, part, ';')) v.push_back(part.empty() ? 0 : std::stoi(part));
        // Never empty, so callers may read n[0]; a bare "m" thus becomes code 0, the reset.
        if (v.empty()) v.push_back(0);
        return v;
    }

    void csi(const std::string& p, char f) {
        if (!p.empty() && p[0] == '?') {
            int mode = std::stoi(p.substr(1));
            if (mode == 25) cursor_visible = f == 'h';
            if (mode == 1049) alternate = f == 'h';
            return;
        }
        // The space before q stays in p because it lies below the final-byte range; stoi stops at
        // it.
        if (f == 'q' && !p.empty() && p.back() == ' ') {
            cursor_style = std::stoi(p);
            return;
        }
        auto n = numbers(p);
        switch (f) {
            case 'H':
                // Positions count from 1, and a missing or zero one means 1: "5;10" gives row 4,
                // column 9.
                row = std::max(n[0], 1) - 1;
                col = (n.size() > 1 ? std::max(n[1], 1) : 1) - 1;
                return;
            case 'C':
                col = std::min(cols - 1, col + std::max(n[0], 1));
                return;
            case 'J':
                // Clears every cell whatever the parameter, in the current colours, and leaves the
                // cursor in place.
                for (auto& r : cells)
                    for (auto& c : r) c = {U' ', fg, bg, false};
                return;
            case 'm':
                sgr(n);
                return;
        }
        unknown += "[" + p + f + " ";
    }

    void sgr(const std::vector<int>& n) {
        for (std::size_t k = 0; k < n.size(); ++k) {
            int v = n[k];
            if (v == 0) {
                fg = bg = Colour{};
                blink = false;
            } else if (v == 5) {
                blink = true;
            } else if (v == 25) {
                blink = false;
            } else if (v >= 30 && v <= 37) {
                fg = indexed(v - 30);
            } else if (v >= 90 && v <= 97) {
                fg = indexed(v - 90 + 8);
            } else if (v >= 40 && v <= 47) {
                bg = indexed(v - 40);
            } else if (v >= 100 && v <= 107) {
                bg = indexed(v - 100 + 8);
            } else if (v == 39) {
                fg = Colour{};
            } else if (v == 49) {
                bg = Colour{};
            } else if ((v == 38 || v == 48) && k + 1 < n.size()) {
                Colour c;
                if (n[k + 1] == 2 && k + 4 < n.size()) {
                    // 38;2;255;128;0 gives 0xFF8000. Skipping the four arguments keeps them from
                    // being read as codes themselves, such as a 5 as blink.
                    c = rgb((n[k + 2] << 16) | (n[k + 3] << 8) | n[k + 4]);
                    k += 4;
                } else if (n[k + 1] == 5 && k + 2 < n.size()) {
                    c = indexed(n[k + 2]);
                    k += 2;
                }
                (v == 38 ? fg : bg) = c;
            }
        }
    }

    std::string text(int c, int r, int len) const {
        std::string s;
        // No bounds check here: r must be a valid row and c + len at most cols.
        for (int i = 0; i < len; ++i) host::append_utf8(s, cells[r][c + i].ch);
        return s;
    }
};

}  // namespace testing_support
