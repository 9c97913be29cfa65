// linetap from its start: start-up, the drop-down menu, Help, Quit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/devices.h"
#include "linetap/linetap.h"
#include "testing/harness.h"

namespace {

using testing_support::Harness;

// An extended key is a zero byte and a scan code, and these codes equal the capital letters H, P,
// K and M. The length 2 keeps the leading zero from ending the string.
const std::string kUp("\0H", 2), kDown("\0P", 2), kLeft("\0K", 2), kRight("\0M", 2);

struct ItemLook {
    const char* text;
    // This is a screen column, and the text starts at column 5: for "Go Monitor" 8 means text[3],
    // the M.
    int hot;  // column of the hot letter
    const char* status;
};
const ItemLook kItems[7] = {
    {"Setup      ", 5, "Setup the UART"},
    {"Open Memory", 5, "View the monitored data saved in memory"},
    {"Open File  ", 6, "View the monitored data saved in file"},
    {"Go Monitor ", 8, "Monitor both devices while both have interaction"},
    {"Go Host    ", 8, "Monitor both devices while both don't have interaction"},
    {"Transparent", 5, "Monitor w/out interfer to interaction of both devices"},
    {"Quit       ", 5, "Quit!!"},
};

std::string right54(const std::string& s) {
    // The text must not exceed 54 characters, or the unsigned subtraction wraps to a huge count.
    // The status of Go Host is exactly 54 long and gets no padding.
    return std::string(54 - s.size(), ' ') + s;
}

std::string status(const Harness& h) {
    return h.text(26, 1, 54);
}

// The item drawn highlighted (black on green); 0 when none is, -1 when more than one is.
int highlighted(const Harness& h) {
    int found = 0;
    // Two columns are looked at because the hot letter is 0x24 when highlighted, not 0x20. In
    // Setup it covers column 5 and in Open File column 6, so one of the two is always plain.
    for (int n = 1; n <= 7; ++n)
        if (h.attr(6, n + 2) == 0x20 || h.attr(5, n + 2) == 0x20) found = found ? -1 : n;
    // Once a second match has made it -1, further matches leave it there, since -1 also counts as
    // found.
    return found;
}

// Every cell of the drop-down box, with item `sel` highlighted.
void expect_drop_down(const Harness& h, int sel) {
    for (int row = 2; row <= 10; ++row) {
        for (int col = 3; col <= 17; ++col) {
            std::uint8_t ch = ' ', attr = 0x70;
            bool frame_row = row == 2 || row == 10;
            // Later lines override earlier ones: the sides first, then the horizontal lines across
            // the frame rows, then the four corners. Columns 3 and 17 stay blank as the margin of
            // the box.
            if (col == 4 || col == 16) ch = 0xB3;
            if (frame_row && col >= 4 && col <= 16) ch = 0xC4;
            if (row == 2 && col == 4) ch = 0xDA;
            if (row == 2 && col == 16) ch = 0xBF;
            if (row == 10 && col == 4) ch = 0xC0;
            if (row == 10 && col == 16) ch = 0xD9;
            if (!frame_row && col >= 5 && col <= 15) {
                const ItemLook& it = kItems[row - 3];
                ch = static_cast<std::uint8_t>(it.text[col - 5]);
                // Items 1 to 7 lie in rows 3 to 9, so row - 2 is the item number. With sel 0 no
                // row matches and the box is expected without a highlight.
                attr = row - 2 == sel ? 0x20 : 0x70;
                // The red bit is added to either background, which gives 0x74 for a normal item
                // and 0x24 for the selected one.
                if (col == it.hot) attr |= 0x04;
            }
            // A fatal check ends this helper at the first wrong cell, which gives one screen dump
            // instead of up to 135. The calling test still goes on.
            ASSERT_EQ(h.ch(col, row), ch) << "(" << col << "," << row << ")\n" << h.dump();
            ASSERT_EQ(h.attr(col, row), attr) << "(" << col << "," << row << ")";
        }
    }
    EXPECT_EQ(h.text(18, 3, 1), " ");
    EXPECT_EQ(h.attr(18, 3), 0x1F) << "the frame beside the box stays blue";
}

// The File and Help titles: which one is highlighted.
void expect_titles(const Harness& h, bool file_on, bool help_on) {
    EXPECT_EQ(h.text(4, 1, 4), "File");
    EXPECT_EQ(h.text(10, 1, 4), "Help");
    std::uint8_t file = file_on ? 0x20 : 0x70, help = help_on ? 0x20 : 0x70;
    // The first letter of a title is its hot letter and keeps the red bit whether the title is
    // highlighted or not.
    EXPECT_EQ(h.attr(4, 1), file | 0x04);
    for (int c = 5; c <= 7; ++c) EXPECT_EQ(h.attr(c, 1), file) << c;
    EXPECT_EQ(h.attr(10, 1), help | 0x04);
    for (int c = 11; c <= 13; ++c) EXPECT_EQ(h.attr(c, 1), help) << c;
}

void expect_menu(const Harness& h, int sel) {
    expect_drop_down(h, sel);
    expect_titles(h, true, false);
    // sel indexes the table here, so it must be 1 to 7; for a menu without selection use
    // highlighted() instead.
    EXPECT_EQ(status(h), right54(kItems[sel - 1].status));
    for (int c = 26; c <= 80; ++c) EXPECT_EQ(h.attr(c, 1), 0x70) << "status field colours " << c;
    // The arrows stand in a literal of their own, because the C of "Change" is a hex digit and
    // would be taken into the escape before it.
    EXPECT_EQ(h.text(1, 25, 32),
              " Enter"
              "Select"
              " \x19\x18"
              "Change"
              "  Esc"
              "Cancel");
    EXPECT_EQ(h.text(65, 25, 15), "\xDC = OFF  \xDC = ON");
}

// A fresh program run on its own harness.
struct Program {
    // The harness is declared before the state because members are built in that order and lt
    // needs h.pc().
    Harness h;
    linetap::Linetap lt{h.pc()};
    int run(const std::string& keys = "") {
        if (!keys.empty()) h.keys(keys);
        // The result is 0 when linetap::run returns by itself, and -1 when the script runs out
        // while the program still waits for a key.
        return h.run([&](plat::Pc&) { linetap::run(lt); });
    }
};

// Deriving from Program as well lets the test bodies use h, lt and run directly, with a fresh
// program for each test.
struct Menu : ::testing::Test, Program {};

TEST_F(Menu, StartUpDrawsTheFrameTheMenuAndTheFirstStatus) {
    EXPECT_EQ(run(), -1) << "waits for a key";
    expect_menu(h, 1);
    EXPECT_EQ(h.machine().console().cursor_shape(), 0);
    EXPECT_EQ(h.text(34, 2, 11), "   DTE1    ");
    EXPECT_EQ(h.text(34, 14, 11), " DTE2/DCE2 ");
    EXPECT_EQ(h.text(64, 16, 16), "DCD  \xDC         0");
}

TEST(MenuKeys, ArrowsAndTheirCapitalLettersMoveTheSelection) {
    auto times = [](const std::string& k, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += k;
        return s;
    };
    // A capital H as the very first key takes the selection from item 1 to none instead of
    // wrapping. More of them change nothing, so in HHPH the P selects item 1 and only the last H
    // wraps to 7.
    struct Case {
        std::string keys;
        int item;
    } cases[] = {
        {kDown, 2},
        {times(kDown, 6), 7},
        {times(kDown, 7), 1},  // wraps from Quit to Setup
        {kUp, 7},              // and from Setup to Quit
        {kDown + kUp + kUp, 7},
        {"P", 2},
        {"PPH", 2},
        {"PHH", 7},
        {"xyz\x1b\t", 1},  // other keys, Esc included, do nothing
        {"\x1bH", 7},      // H as a later byte wraps like the arrow
        {"HP", 1},         // H first: nothing selected until Down
        {"HHP", 1},
        {"HHPH", 7},
        {"H\rP", 1},
    };
    // Each case gets its own program, since both the selection and whether a key is the first one
    // carry over within a run.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.keys));
        Program p;
        EXPECT_EQ(p.run(c.keys), -1);
        EXPECT_EQ(highlighted(p.h), c.item);
        EXPECT_EQ(status(p.h), right54(kItems[c.item - 1].status));
    }
}

TEST_F(Menu, CapitalHFirstSelectsNothingAndEnterDoesNothing) {
    // Nothing is redrawn and Enter opens nothing: the start-up screen stays.
    h.keys("H").then([&] { expect_menu(h, 1); });
    h.keys("\r").then([&] { expect_menu(h, 1); });
    h.keys("H\r\r");
    EXPECT_EQ(run(), -1);
    expect_menu(h, 1);
}

TEST_F(Menu, DrawersRedrawTheWholeBoxForEveryItem) {
    for (int n = 1; n <= 7; ++n) {
        // The callback runs later, inside run(), when the loop is over, so n is captured by value.
        // Each check comes before the Down that moves on, and the seventh Down wraps to item 1.
        h.then([&, n] {
            SCOPED_TRACE(n);
            expect_menu(h, n);
        });
        h.keys(kDown);
    }
    h.then([&] { expect_menu(h, 1); });
    run();
    // A check in a callback that is never reached would fail nothing; this shows that the script
    // got to its end.
    EXPECT_TRUE(h.script_done());
}

TEST(MenuHelp, HelpStateShowsTheCreditAndTakesOnlyLeftAndRight) {
    const std::string ignored[] = {"\r", kUp, kDown, "HP\x1b\t xq"};
    const std::string exits[] = {kLeft, kRight, "K", "M"};
    for (const std::string& out : exits) {
        SCOPED_TRACE(::testing::PrintToString(out));
        Program p;
        Harness& h = p.h;
        // Help is entered from item 4, so a return to item 1 can be told from a selection that was
        // merely kept.
        h.keys(kDown + kDown + kDown + "M");
        for (const std::string& k : ignored) {
            h.keys(k).then([&] {
                EXPECT_EQ(status(h), right54("Product of Oskarra"));
                expect_titles(h, false, true);
                EXPECT_EQ(highlighted(h), 0);
                EXPECT_EQ(h.text(3, 2, 15), std::string(15, '\xCD'))
                    << "the drop-down menu is gone";
                EXPECT_EQ(h.attr(5, 3), 0x1F);
            });
        }
        // The redrawn menu alone would not show where the selection is. The Down that follows must
        // land on 2, where a kept item 4 would give 5.
        h.keys(out).then([&] { expect_menu(h, 1); });
        h.keys(kDown).then(
            [&] { EXPECT_EQ(highlighted(h), 2) << "Help leaves the menu at item 1"; });
        EXPECT_EQ(p.run(), -1);
        EXPECT_TRUE(h.script_done());
    }
}

TEST(MenuItems, EveryItemReturnsToTheMenuWithItsItemHighlighted) {
    // Item 7 is left out because it ends the program.
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        Program p;
        // Esc leaves whatever dialog the item opens; the menu ignores it.
        EXPECT_EQ(p.run(std::string(static_cast<std::size_t>(n - 1), 'P') + "\r\x1b"), -1);
        expect_menu(p.h, n);
        // Whatever the item drew over the frame is gone.
        EXPECT_EQ(p.h.text(34, 14, 11), " DTE2/DCE2 ");
        // This cell lies in row 10, where confirm writes its refusal in columns 34 to 48 when
        // nothing has been set up.
        EXPECT_EQ(p.h.text(40, 10, 1), " ");
        EXPECT_EQ(p.h.attr(40, 10), 0x1F);
        EXPECT_EQ(p.lt.uart_opt, 'l') << "nothing was set up";
        EXPECT_EQ(p.h.machine().console().cursor_shape(), 0);
    }
}

TEST(MenuItems, LiveModesStartWithTheirModeOnceConfirmed) {
    struct Case {
        int item;
        std::int16_t host;
        std::string stop;  // the key that ends the mode
        const char* bar;   // the mode's legend bar
    } cases[] = {{4, 0, "x", " Press any key"},
                 {5, 1, "\x1b", " F1Change term"},
                 {6, 2, "x", " Press any key"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        Program p;
        host::MachineOptions opts;
        // The ports are added at the addresses that the script types into Setup below.
        opts.uarts = {{0x3F8, 4, "none"}, {0x2F8, 3, "none"}};
        std::string error;
        ASSERT_TRUE(host::build_devices(p.h.machine(), opts, error)) << error;
        // No mode uses 7 here, so the values checked later must have been set by the menu.
        p.lt.host = 7;
        // The first Enter opens Setup. Each address is followed by one Enter to finish it and one
        // to take the IRQ offered, and the remaining Enters accept what the other fields offer.
        const std::string setup =
            "\r"
            "03f8\r\r02f8\r\r"
            "\r\r\r\r\r"
            "\r";
        // Setup returns to the menu at item 1, so item 4 needs three P and item 6 needs five.
        const std::string go = std::string(static_cast<std::size_t>(c.item - 1), 'P') + "\r";
        // Format, OK, then go on without capture files (F1).
        p.h.keys(setup + go + "\r\r" + std::string("\0;", 2)).then([&] {
            EXPECT_EQ(p.lt.host, c.host) << "set before the mode runs";
            EXPECT_EQ(p.h.text(1, 25, 14), c.bar) << "the mode is running";
        });
        // run() appends the stop key behind the script, so the callback above sees the mode while
        // it is still running.
        EXPECT_EQ(p.run(c.stop), -1);
        EXPECT_EQ(p.lt.uart_ok, 1);
        EXPECT_EQ(p.lt.fyl_ok, 2);
        EXPECT_EQ(p.lt.host, c.host);
        expect_menu(p.h, c.item);
    }
}

TEST_F(Menu, QuitClearsTheScreenInTheStartColoursWithTheCursorBack) {
    // One Up from Setup wraps to Quit. The result 0 means that the program ended by itself.
    EXPECT_EQ(run(kUp + "\r"), 0);
    const hw::Console& con = h.machine().console();
    for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col)
            ASSERT_EQ(con.cell(col, row), (hw::Console::Cell{' ', 0x07})) << col << "," << row;
    EXPECT_EQ(con.cursor_shape(), 2);
    EXPECT_EQ(con.win_top(), 1);
    EXPECT_EQ(con.win_bottom(), 25);
    EXPECT_EQ(h.pc().text_attr(), 0x07);
    EXPECT_TRUE(h.script_done());
}

TEST_F(Menu, QuitAfterWalkingTheWholeList) {
    // Six P reach Quit, the seventh wraps to Setup and six more reach Quit again, 13 in all.
    EXPECT_EQ(run("PPPPPPPPPPPPP\r"), 0);
    EXPECT_EQ(h.text(1, 1, 80), std::string(80, ' '));
}

TEST(MenuStartUp, AllThreeBlocksAreAskedForBeforeAnyIsChecked) {
    for (int fail_at = 0; fail_at <= 3; ++fail_at) {
        SCOPED_TRACE(fail_at);
        Program p;
        std::vector<std::uint8_t*> given;
        p.lt.allocate = [&](std::size_t n) -> std::uint8_t* {
            EXPECT_EQ(n, 3072u);
            // The number of this call, counted from 1, is compared with fail_at; 0 matches no
            // call, so that round gets all its blocks.
            bool fail = static_cast<int>(given.size()) + 1 == fail_at;
            // A refused request is recorded as well, so the size of the list is the number of
            // calls and must be 3 even when the first one fails.
            given.push_back(fail ? nullptr : static_cast<std::uint8_t*>(std::malloc(n)));
            return given.back();
        };
        int status = p.run();
        EXPECT_EQ(given.size(), 3u);
        const hw::Console& con = p.h.machine().console();
        if (fail_at == 0) {
            EXPECT_EQ(status, -1);
            EXPECT_EQ(p.lt.buffer_start_com1, given[0]);
            EXPECT_EQ(p.lt.buffer_start_com2, given[1]);
            EXPECT_EQ(p.lt.buffer_temp_start, given[2]);
            continue;
        }
        EXPECT_EQ(status, 0);
        EXPECT_EQ(p.h.text(1, 1, 28), "Error! Not Enough Memory... ");
        EXPECT_EQ(con.cursor_row(), 1) << "no line end";
        // The message has 27 characters, so the cursor rests in column 28, the blank that the text
        // check above includes.
        EXPECT_EQ(con.cursor_col(), 28);
        EXPECT_EQ(con.cursor_shape(), 2) << "nothing was drawn, the cursor is as found";
        for (int row = 2; row <= 25; ++row)
            EXPECT_EQ(p.h.text(1, row, 80), std::string(80, ' ')) << row;
        EXPECT_EQ(p.h.attr(1, 1), 0x07);
        EXPECT_EQ(p.h.attr(1, 25), 0x07);
    }
}

}  // namespace
