// The real linetap binary in a real terminal (a private tmux server): the pane shows what
// the console grid holds, cell for cell, for the main screen and the Help state.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "host/cp437.h"
#include "linetap/linetap.h"
#include "testing/harness.h"
#include "testing/host_helpers.h"
#include "testing/tmux.h"

namespace {

using testing_support::wait_for;

// One pane cell as tmux reports it: glyph, palette colours (-1 = terminal default), blink.
struct PaneCell {
    char32_t ch = U' ';
    int fg = -1, bg = -1;
    bool blink = false;
    bool operator==(const PaneCell&) const = default;
};

// Reads `capture-pane -p -e -N`: lines of UTF-8 text with SGR colour sequences.
std::vector<std::vector<PaneCell>> parse_pane(const std::string& s, int cols, int rows) {
    std::vector<std::vector<PaneCell>> cells(rows, std::vector<PaneCell>(cols));
    int row = 0, col = 0, fg = -1, bg = -1;
    bool blink = false;
    std::size_t i = 0;
    while (i < s.size() && row < rows) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b == 0x1B && i + 1 < s.size() && s[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < s.size() && (s[j] < 0x40 || s[j] > 0x7E)) ++j;
            if (j < s.size() && s[j] == 'm') {
                std::vector<int> n;
                std::stringstream ss(s.substr(i + 2, j - i - 2));
                std::string part;
                while (std::getline(ss, part, ';')) n.push_back(part.empty() ? 0 : std::stoi(part));
                if (n.empty()) n.push_back(0);
                for (std::size_t k = 0; k < n.size(); ++k) {
                    int v = n[k];
                    if (v == 0) {
                        fg = bg = -1;
                        blink = false;
                    } else if (v == 5) {
                        blink = true;
                    } else if (v == 25) {
                        blink = false;
                    } else if (v >= 30 && v <= 37) {
                        fg = v - 30;
                    } else if (v >= 90 && v <= 97) {
                        fg = v - 90 + 8;
                    } else if (v >= 40 && v <= 47) {
                        bg = v - 40;
                    } else if (v >= 100 && v <= 107) {
                        bg = v - 100 + 8;
                    } else if (v == 39) {
                        fg = -1;
                    } else if (v == 49) {
                        bg = -1;
                    } else if ((v == 38 || v == 48) && k + 2 < n.size() && n[k + 1] == 5) {
                        (v == 38 ? fg : bg) = n[k + 2];
                        k += 2;
                    }
                }
            }
            i = j + 1;
        } else if (b == '\n') {
            ++row;
            col = 0;
            ++i;
        } else {
            int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            char32_t cp = len == 1 ? b : b & (0xFF >> (len + 1));
            for (int k = 1; k < len && i + k < s.size(); ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            if (col < cols) cells[row][col++] = {cp, fg, bg, blink};
            i += len;
        }
    }
    return cells;
}

// A DOS colour as one of the 16 standard terminal colours.
int ansi(int dos) {
    return (((dos & 1) << 2) | (dos & 2) | ((dos & 4) >> 2)) + (dos & 8);
}

PaneCell as_pane(const hw::Console::Cell& c) {
    return {host::cp437_to_unicode(c.ch), ansi(c.attr & 0x0F), ansi((c.attr >> 4) & 7),
            (c.attr & 0x80) != 0};
}

// The pane's cells (linetap's screen is 80 x 25).
std::vector<std::vector<PaneCell>> cells(const testing_support::Tmux& t) {
    return parse_pane(t.screen_sgr(), 80, 25);
}

// The screen the same keys give on the emulated machine without a terminal.
hw::Console expected_screen(const std::string& keys) {
    testing_support::Harness h;
    linetap::Linetap lt(h.pc());
    h.keys(keys);
    h.run([&](plat::Pc&) { linetap::run(lt); });
    return h.machine().console();
}

// The cells where the pane differs from the console, for a failure message.
std::string differences(const std::vector<std::vector<PaneCell>>& pane, const hw::Console& con) {
    std::string out;
    int shown = 0;
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c)
            if (!(pane[r - 1][c - 1] == as_pane(con.cell(c, r))) && shown++ < 10) {
                const PaneCell& p = pane[r - 1][c - 1];
                char buf[160];
                std::snprintf(buf, sizeof buf,
                              "(%d,%d) pane U+%04X fg %d bg %d, console %02X/%02X\n", c, r,
                              static_cast<unsigned>(p.ch), p.fg, p.bg, con.cell(c, r).ch,
                              con.cell(c, r).attr);
                out += buf;
            }
    return out;
}

bool matches(const testing_support::Tmux& t, const hw::Console& con) {
    return differences(cells(t), con).empty();
}

TEST(LinetapInTmux, MainScreenAndHelpStateMatchTheConsoleGrid) {
    if (!testing_support::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    testing_support::TempDir dir("lt-shell");
    testing_support::Tmux t(dir, testing_support::bin("linetap"));
    ASSERT_TRUE(t.started());

    hw::Console main_screen = expected_screen("");
    ASSERT_TRUE(wait_for([&] { return matches(t, main_screen); }))
        << differences(cells(t), main_screen) << t.screen();
    auto pane = cells(t);
    // A few cells spelled out: File's red F on green, the status text, the legend indicators.
    EXPECT_EQ(pane[0][3], (PaneCell{U'F', ansi(4), ansi(2), false}));
    EXPECT_EQ(pane[0][79 - 14], (PaneCell{U'S', ansi(0), ansi(7), false}));
    EXPECT_EQ(pane[24][64], (PaneCell{U'\u2584', ansi(14), ansi(7), false}));
    EXPECT_EQ(pane[24][73], (PaneCell{U'\u2584', ansi(4), ansi(7), false}));
    EXPECT_EQ(pane[1][0], (PaneCell{U'\u2554', ansi(15), ansi(1), false}));
    EXPECT_EQ(t.pane("#{cursor_flag}"), "0") << "the cursor is hidden";

    t.keys("Right");
    hw::Console help = expected_screen(std::string("\0M", 2));
    ASSERT_TRUE(wait_for([&] { return matches(t, help); }))
        << differences(cells(t), help) << t.screen();
    pane = cells(t);
    EXPECT_EQ(pane[0][9], (PaneCell{U'H', ansi(4), ansi(2), false}));
    EXPECT_EQ(pane[0][3], (PaneCell{U'F', ansi(4), ansi(7), false}));
    EXPECT_NE(t.screen().find("Product of Oskarra"), std::string::npos);

    t.keys("Left");
    ASSERT_TRUE(wait_for([&] { return matches(t, main_screen); }))
        << differences(cells(t), main_screen);

    // Quit: the program ends with status 0 and the terminal gets its cursor back.
    t.keys("Up Enter");
    EXPECT_EQ(t.status(), 0) << t.screen();
    EXPECT_EQ(t.pane("#{alternate_on} #{cursor_flag}"), "0 1");
}

}  // namespace
