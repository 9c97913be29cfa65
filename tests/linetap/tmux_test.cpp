// The real linetap binary in a real terminal (a private tmux server): the pane shows what
// the console grid holds, cell for cell, for the main screen and the Help state.
#include "testing/tmux.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/cp437.h"
#include "linetap/linetap.h"
#include "testing/harness.h"
#include "testing/host_helpers.h"
#include "testing/vt_model.h"

namespace {

using testing_support::wait_for;

// One pane cell as tmux reports it: glyph, palette colours (-1 = terminal default), blink.
struct PaneCell {
    char32_t ch = U' ';
    int fg = -1, bg = -1;
    bool blink = false;
    bool operator==(const PaneCell&) const = default;
};

// A DOS colour as one of the 16 standard terminal colours.
int ansi(int dos) {
    return (((dos & 1) << 2) | (dos & 2) | ((dos & 4) >> 2)) + (dos & 8);
}

PaneCell as_pane(const hw::Console::Cell& c) {
    return {host::cp437_to_unicode(c.ch), ansi(c.attr & 0x0F), ansi((c.attr >> 4) & 7),
            (c.attr & 0x80) != 0};
}

// A palette index as PaneCell has it: -1 for the terminal's default, -2 for a 24-bit colour.
int palette(const testing_support::Colour& c) {
    return c.kind == 0 ? -1 : c.kind == 1 ? c.value : -2;
}

// The pane's cells (linetap's screen is 80 x 25).
std::vector<std::vector<PaneCell>> cells(const testing_support::Tmux& t) {
    testing_support::VtModel vt(80, 25);
    vt.play(t.screen_sgr());
    std::vector<std::vector<PaneCell>> out(25, std::vector<PaneCell>(80));
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) {
            const testing_support::VtCell& v = vt.cells[r][c];
            out[r][c] = {v.ch, palette(v.fg), palette(v.bg), v.blink};
        }
    return out;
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
