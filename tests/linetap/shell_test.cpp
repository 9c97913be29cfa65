// The main screen's frame, the shared entry field and popup, the legend bars and binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linetap/linetap.h"
#include "linetap/shell/screen.h"
#include "testing/harness.h"

namespace {

using testing_support::Harness;

// A run of cells: text from (col, row) onwards, all in one attribute.
struct Cells {
    // Both are 1-based: the frame's runs span columns 1 to 80 and rows 1 to 25.
    int col, row;
    std::string text;
    // The low nibble is the text colour, bits 4 to 6 the background and bit 7 blink, so 0x74 is
    // red on light grey.
    std::uint8_t attr;
};

// Only the listed cells are checked, so a test that cares about the surroundings must list those
// too. EXPECT rather than ASSERT lets one call report every differing cell.
void expect_runs(const Harness& h, const std::vector<Cells>& runs) {
    for (const Cells& r : runs) {
        for (std::size_t i = 0; i < r.text.size(); ++i) {
            int col = r.col + static_cast<int>(i);
            // Where char is signed, a byte such as 0xC9 would compare as -55 rather than 201
            // without the cast.
            EXPECT_EQ(h.ch(col, r.row), static_cast<std::uint8_t>(r.text[i]))
                << "char at (" << col << "," << r.row << ")\n"
                << h.dump();
            EXPECT_EQ(h.attr(col, r.row), r.attr) << "colours at (" << col << "," << r.row << ")";
        }
    }
}

// n must not be negative: the cast would turn it into a huge length and the constructor would
// throw.
std::string rep(int n, char c) {
    return std::string(static_cast<std::size_t>(n), c);
}

// The order is the row order in a box, starting two rows below its top edge. A name may have at
// most five characters, because box_runs pads it to five.
const char* const kSignals[8] = {"DCD", "RXD", "TXD", "DTR", "DSR", "RTS", "CTS", "RI"};

// Every cell of one device box, rows top to top + 10.
void box_runs(std::vector<Cells>& runs, int top, const char* title) {
    // The top edge is three runs that must meet: columns 1 to 33, the title in 34 to 44, then 45
    // to 80. A title therefore has to be exactly 11 characters, and the junction falls in column
    // 63, in line with the divider below.
    runs.push_back({1, top, "\xC9" + rep(32, '\xCD'), 0x1F});
    runs.push_back({34, top, title, 0x1F});
    runs.push_back({45, top, rep(18, '\xCD') + "\xCB" + rep(16, '\xCD') + "\xBB", 0x1F});
    runs.push_back({1, top + 1, "\xBA" + rep(61, ' ') + "\xBA", 0x1F});
    runs.push_back({64, top + 1, "SIG STAT     CNT", 0x6F});
    runs.push_back({80, top + 1, "\xBA", 0x1F});
    for (int i = 0; i < 8; ++i) {
        int row = top + 2 + i;
        std::string name = kSignals[i];
        runs.push_back({1, row, "\xBA" + rep(61, ' ') + "\xBA", 0x1F});
        // Padding the name to five cells keeps the columns aligned: "RI" gets three blanks, the
        // block lands in column 69 and the count's 0 in column 79, filling 64 to 79 between the
        // borders.
        runs.push_back(
            {64, row,
             name + rep(5 - static_cast<int>(name.size()), ' ') + "\xDC" + rep(9, ' ') + "0",
             0x0F});
        runs.push_back({80, row, "\xBA", 0x1F});
    }
    runs.push_back(
        {1, top + 10, "\xC8" + rep(61, '\xCD') + "\xCA" + rep(16, '\xCD') + "\xBC", 0x1F});
}

// The runs cover the 80 x 25 screen without gaps: menu row 1, boxes in rows 2 to 12 and 14 to 24,
// a blank row 13 between them, and the legend in row 25.
std::vector<Cells> frame_runs() {
    std::vector<Cells> runs = {
        {1, 1, "   ", 0x70},
        {4, 1, "F", 0x74},
        {5, 1, "ile  ", 0x70},
        {10, 1, "H", 0x74},
        {11, 1, "elp" + rep(67, ' '), 0x70},
        {1, 13, rep(80, ' '), 0x1F},
        {1, 25, rep(64, ' '), 0x70},
        {65, 25, "\xDC", 0x7E},
        {66, 25, " = OFF  ", 0x70},
        {74, 25, "\xDC", 0x74},
        {75, 25, " = ON ", 0x70},
    };
    box_runs(runs, 2, "   DTE1    ");
    box_runs(runs, 14, " DTE2/DCE2 ");
    return runs;
}

struct Shell : ::testing::Test {
    // Must stay ahead of lt and con, which are initialised from it in declaration order.
    // GoogleTest builds a new fixture for each test, so nothing carries over between them.
    Harness h;
    linetap::Linetap lt{h.pc()};
    hw::Console& con = h.machine().console();

    // Something on every cell, so that whatever is not redrawn shows.
    void scribble() {
        // The full window comes first because clrscr and the writes are confined to the current
        // window. The colours precede clrscr because it fills with the current attribute.
        h.pc().window(1, 1, 80, 25);
        h.pc().textbackground(4);
        h.pc().textcolor(14);
        h.pc().clrscr();
        // One short of 2000: a character in the bottom right cell would scroll the screen. That
        // cell keeps the yellow-on-red blank from clrscr, which still differs from the frame's
        // 0x70.
        for (int i = 0; i < 80 * 25 - 1; ++i) h.pc().cprintf("X");
    }
};

TEST_F(Shell, FrameCoversTheWholeScreenCellForCell) {
    scribble();
    linetap::display_2(lt);
    expect_runs(h, frame_runs());
    // Left for the callers: rows 1 to 24, white on black.
    EXPECT_EQ(con.win_top(), 1);
    EXPECT_EQ(con.win_bottom(), 24);
    EXPECT_EQ(h.pc().text_attr(), 0x0F);
}

TEST_F(Shell, EntryFieldIsBlueWithAGreenMarker) {
    linetap::display_2(lt);
    linetap::uart_color(lt, 30, 16, 8);
    // A width of 8 from column 30 gives blanks in 30 to 37, the marker in 38 and one more blank in
    // 39.
    expect_runs(h, {{30, 16, rep(8, ' '), 0x1F}, {38, 16, "\x1F", 0x20}, {39, 16, " ", 0x1F}});
    expect_runs(h, {{29, 16, " ", 0x1F}});
    EXPECT_EQ(h.pc().text_attr(), 0x20) << "callers write the value black on green";

    // The text colour of the blanks is whatever was current.
    h.pc().textcolor(14);
    // The current attribute is 0x20 with its text colour changed to 14, so 0x2E. The field
    // replaces only the background, which gives blanks of 0x1E.
    linetap::uart_color(lt, 44, 7, 4);
    expect_runs(h, {{44, 7, rep(4, ' '), 0x1E}, {48, 7, "\x1F", 0x20}});
}

TEST_F(Shell, PopupBoxInTheGivenColours) {
    linetap::display_2(lt);
    linetap::error_msg(lt, 15, 0);
    std::vector<Cells> runs;
    for (int row = 8; row <= 13; ++row) {
        std::string mid = (row == 8 || row == 13) ? rep(17, '\xC4') : rep(17, ' ');
        std::string l = row == 8 ? "\xDA" : row == 13 ? "\xC0" : "\xB3";
        std::string r = row == 8 ? "\xBF" : row == 13 ? "\xD9" : "\xB3";
        // Each row is 21 cells, columns 30 to 50, with the border in 31 and 49 and a blank margin
        // outside it.
        runs.push_back({30, row, " " + l + mid + r + " ", 0x70});
    }
    // The neighbours on both sides must still be the box's blue, which pins the popup's width.
    runs.push_back({29, 10, " ", 0x1F});
    runs.push_back({51, 10, " ", 0x1F});
    expect_runs(h, runs);
    EXPECT_EQ(h.pc().text_attr(), 0x70);

    // The second colour carries the blink bit: background 4, text 14 and 128 combine to 0xCE.
    linetap::error_msg(lt, 4, 14 + 128);
    expect_runs(h, {{30, 9, " \xB3", 0xCE}, {49, 13, "\xD9", 0xCE}});
}

TEST_F(Shell, BinarySplitsTheLowByteMostSignificantFirst) {
    struct Case {
        std::uint16_t hex;
        std::uint16_t bits[8];  // bin[8] .. bin[1]
    } cases[] = {
        {0x41, {0, 1, 0, 0, 0, 0, 0, 1}},  {0x80, {1, 0, 0, 0, 0, 0, 0, 0}},
        {0x01, {0, 0, 0, 0, 0, 0, 0, 1}},  {0xFF, {1, 1, 1, 1, 1, 1, 1, 1}},
        {0x1C3, {1, 1, 0, 0, 0, 0, 1, 1}},  // bits above 7 play no part
    };
    for (const Case& c : cases) {
        // 7 can't be the value of a single bit, so any write to this slot would show.
        lt.bin[0] = 7;
        linetap::binary(lt, c.hex);
        // bits is written left to right as the number reads, so bin[8] pairs with bits[0] and
        // bin[1] with bits[7].
        for (int k = 8; k >= 1; --k) EXPECT_EQ(lt.bin[k], c.bits[8 - k]) << c.hex << " bit " << k;
        EXPECT_EQ(lt.bin[0], 7) << "bin[0] is not used";
    }
}

// Each bar as its segments: text and colour, starting at column 1 of row 25.
struct Bar {
    const char* name;
    void (*draw)(linetap::Linetap&);
    std::vector<std::pair<std::string, std::uint8_t>> segments;
};

// In code page 437 these two control codes display as a down and an up arrow, one cell each.
const std::string kArrows = "\x19\x18";

std::vector<Bar> bars() {
    auto k = [](const std::string& s) { return std::make_pair(s, std::uint8_t{0x74}); };
    auto m = [](const std::string& s) { return std::make_pair(s, std::uint8_t{0x70}); };
    return {
        {"menu_hlp",
         linetap::menu_hlp,
         {k(" Enter"), m("Select"), k(" " + kArrows), m("Change"), k("  Esc"), m("Cancel")}},
        {"mem_hlp",
         linetap::mem_hlp,
         {k(" PgUp/PgDwn" + kArrows), m("Next lines"), k("  Tab"), m("Next Window"), k("  Esc"),
          m("Abandon   ")}},
        {"save_hlp",
         linetap::save_hlp,
         {k(" Enter"), m("Select"), k("  BckSpc"), m("Change"), k("  Tab"), m("Next"), k("  Esc"),
          m("Cancel"), k("  F1"), m("continue w/out saving   ")}},
        {"open_hlp",
         linetap::open_hlp,
         {k(" Enter"), m("Select"), k("  BckSpc"), m("Change"), k("  Tab"), m("Next"), k("  Esc"),
          m("Cancel")}},
        {"irq_hlp",
         linetap::irq_hlp,
         {k(" Enter"), m("Select"), k(" " + kArrows), m("Change"), k("  Tab"), m("Next"),
          k("  Esc"), m("Cancel" + rep(14, ' '))}},
        {"addr_hlp",
         linetap::addr_hlp,
         {k(" Enter"), m("Select"), k("  BckSpc"), m("Change"), k("  Tab"), m("Next"), k("  Esc"),
          m("Cancel" + rep(14, ' '))}},
        {"host_hlp",
         linetap::host_hlp,
         {k(" F1"), m("Change terminal"), k("  F2"), m("DTR1"), k("  F3"), m("RTS1"), k("  F4"),
          m("DTR2"), k("  F5"), m("RTS2"), k("  Esc"), m("Quit")}},
        // Keep-colours write: the bar takes the light grey that the frame left.
        {"go_hlp", linetap::go_hlp, {m(" Press any key to stop.....")}},
    };
}

// Segments are laid end to end. For menu_hlp they start in columns 1, 7, 13, 16, 22 and 27, and
// the last ends in column 32.
std::vector<Cells> bar_runs(const Bar& bar) {
    std::vector<Cells> runs;
    int col = 1;
    for (const auto& [text, attr] : bar.segments) {
        runs.push_back({col, 25, text, attr});
        col += static_cast<int>(text.size());
    }
    return runs;
}

// One byte is one cell and bars start in column 1, so the result is also the bar's last column.
int bar_length(const Bar& bar) {
    int n = 0;
    for (const auto& s : bar.segments) n += static_cast<int>(s.first.size());
    return n;
}

TEST_F(Shell, EachLegendBarOverTheFrameKeepsTheRestOfTheRow) {
    for (const Bar& bar : bars()) {
        SCOPED_TRACE(bar.name);
        // A new machine for each bar, since a shorter bar would otherwise leave the previous one's
        // tail in the row.
        Harness fresh;
        linetap::Linetap flt{fresh.pc()};
        linetap::display_2(flt);
        // Puts the cursor elsewhere, so a bar passes only if it moves to row 25 itself.
        fresh.pc().gotoxy(10, 10);
        bar.draw(flt);
        expect_runs(fresh, bar_runs(bar));
        // Past the bar the frame's legend row stays as it was.
        int len = bar_length(bar);
        std::vector<Cells> frame_row;
        for (const Cells& r : frame_runs()) {
            if (r.row != 25) continue;
            for (std::size_t i = 0; i < r.text.size(); ++i) {
                int col = r.col + static_cast<int>(i);
                // Runs are cut into single cells because a bar can end inside one: menu_hlp's 32
                // columns stop halfway through the frame's 64 blanks.
                if (col > len) frame_row.push_back({col, 25, r.text.substr(i, 1), r.attr});
            }
        }
        expect_runs(fresh, frame_row);
        EXPECT_EQ(fresh.machine().console().win_top(), 1);
        EXPECT_EQ(fresh.machine().console().win_bottom(), 24);
        // This is the lower box's bottom left corner, which would have moved up had writing row 25
        // scrolled the screen.
        EXPECT_EQ(fresh.text(1, 24, 1), "\xC8") << "row 24 is not touched";
    }
}

const std::string kSaveBar =
    " Enter"
    "Select"
    "  BckSpc"
    "Change"
    "  Tab"
    "Next"
    "  Esc"
    "Cancel"
    "  F1"
    "continue w/out saving   ";

TEST_F(Shell, SaveBarCoversTheLegendUpToColumn74) {
    linetap::display_2(lt);
    linetap::save_hlp(lt);
    // The checks below rely on this length: 74 cells plus the six of " = ON " make up the 80
    // columns.
    ASSERT_EQ(kSaveBar.size(), 74u);
    EXPECT_EQ(h.text(1, 25, 80), kSaveBar + " = ON ");
    // Column 74 held the frame's red block, so both its character and its colour must have been
    // replaced.
    expect_runs(h, {{72, 25, "   ", 0x70}, {75, 25, " = ON", 0x70}});
}

TEST_F(Shell, ShorterBarLeavesTheLongerOnesTailUnlessItEndsInBlanks) {
    linetap::display_2(lt);
    linetap::save_hlp(lt);
    linetap::menu_hlp(lt);
    const std::string menu =
        " Enter"
        "Select"
        " \x19\x18"
        "Change"
        "  Esc"
        "Cancel";
    // The menu text ends in column 32, so the tail starts with the "ext" of "Next", still grey,
    // and the red "  Esc" begins in column 36.
    EXPECT_EQ(h.text(1, 25, 80), menu + kSaveBar.substr(menu.size()) + " = ON ");
    EXPECT_EQ(h.attr(33, 25), 0x70) << "the tail keeps its own colours";
    EXPECT_EQ(h.attr(36, 25), 0x74);

    // irq_hlp (41 characters, then 14 blanks) wipes the tail only as far as its blanks reach.
    linetap::irq_hlp(lt);
    const std::string irq =
        " Enter"
        "Select"
        " \x19\x18"
        "Change"
        "  Tab"
        "Next"
        "  Esc"
        "Cancel" +
        rep(14, ' ');
    // 41 characters and 14 blanks reach column 55, so what survives starts in column 56 with "nue
    // w/out saving".
    EXPECT_EQ(h.text(1, 25, 80), irq + kSaveBar.substr(irq.size()) + " = ON ");
}

}  // namespace
