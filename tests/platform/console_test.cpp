// The text console as programs see it: windows, both write styles, colours and cursor.
#include <gtest/gtest.h>

#include "platform/format.h"
#include "testing/harness.h"

namespace {

using testing_support::Harness;

// The fixture gives each test its own Harness, so the screen, cursor and colours start fresh. `pc`
// is a reference taken from `h`, which is why `h` must stay declared first.
struct ConsoleTest : ::testing::Test {
    Harness h;
    plat::Pc& pc = h.pc();
};

// Columns 10 to 14 make a window five cells wide, so seven letters fill row 5 and leave "fg" on
// row 6.
TEST_F(ConsoleTest, CurrentColoursWriteStaysInsideItsWindowAndWraps) {
    pc.window(10, 5, 14, 6);
    pc.textbackground(1);
    pc.textcolor(15);
    pc.clrscr();
    pc.cprintf("abcdefg");
    EXPECT_EQ(h.text(10, 5, 5), "abcde");
    EXPECT_EQ(h.text(10, 6, 2), "fg");
    // An attribute holds the background in its high four bits and the foreground in the low four:
    // 1 and 15 give 0x1F.
    EXPECT_EQ(h.attr(10, 5), 0x1F);
    EXPECT_EQ(h.text(9, 5, 1), " ");
    EXPECT_EQ(h.attr(9, 5), 0x07) << "cells outside the window keep their colours";
    // The cursor is counted from the window's corner: (3, 2) here is screen column 12, row 6.
    EXPECT_EQ(pc.wherex(), 3);
    EXPECT_EQ(pc.wherey(), 2);
}

// A window of three columns by two rows holds six characters, and eight are written: the row of
// a's is scrolled out, the b's move up to screen row 3 and "cc" lands on row 4. "top" lies above
// the window and must not move.
TEST_F(ConsoleTest, WritingPastTheLastRowScrollsOnlyTheWindow) {
    pc.gotoxy(1, 1);
    pc.cprintf("top");
    pc.window(1, 3, 3, 4);
    pc.textbackground(2);
    pc.clrscr();
    pc.cprintf("aaabbbcc");
    EXPECT_EQ(h.text(1, 3, 3), "bbb");
    EXPECT_EQ(h.text(1, 4, 3), "cc ");
    EXPECT_EQ(h.attr(3, 4), 0x27) << "the new row is blank in the current colours";
    EXPECT_EQ(h.text(1, 1, 3), "top");
}

TEST_F(ConsoleTest, ControlBytesActOnTheCursor) {
    struct Case {
        // `x` and `y` are where the cursor ends. A line feed keeps the column, so in "ab\nc" the c
        // goes to column 3 of row 2 and the cursor to 4. A backspace moves without erasing, and at
        // column 1 it stays put.
        const char* bytes;
        int x, y;
        const char* row1;
    } cases[] = {
        {"ab\rc", 2, 1, "cb "}, {"ab\nc", 4, 2, "ab "}, {"ab\bc", 3, 1, "ac "},
        {"\bab", 3, 1, "ab "},  {"a\ab", 3, 1, "ab "},
    };
    for (const auto& c : cases) {
        // Cursor, screen and bell count would carry over from one case to the next, so each has
        // its own machine.
        Harness fresh;
        int bells = 0;
        fresh.machine().console().on_bell = [&] { ++bells; };
        fresh.pc().window(1, 1, 80, 24);
        fresh.pc().cprintf("%s", c.bytes);
        EXPECT_EQ(fresh.pc().wherex(), c.x) << c.bytes;
        EXPECT_EQ(fresh.pc().wherey(), c.y) << c.bytes;
        EXPECT_EQ(fresh.text(1, 1, 3), c.row1) << c.bytes;
        EXPECT_EQ(bells, std::string(c.bytes).find('\a') != std::string::npos ? 1 : 0);
    }
}

TEST_F(ConsoleTest, MoveOutsideTheWindowIsIgnored) {
    pc.window(5, 5, 10, 10);
    pc.gotoxy(3, 3);
    // The window is six columns wide, so column 7 is one too far. The whole move is dropped: y
    // stays 3 although row 2 alone would be valid.
    pc.gotoxy(7, 2);
    EXPECT_EQ(pc.wherex(), 3);
    EXPECT_EQ(pc.wherey(), 3);
    // The last cell of the window is still a valid target.
    pc.gotoxy(6, 6);
    EXPECT_EQ(pc.wherex(), 6);
}

TEST_F(ConsoleTest, ColourRules) {
    // 15 & 7 leaves 7, which gives 0x70; 128 + 4 adds the blink bit and foreground 4, together
    // 0xF4.
    pc.textbackground(15);
    pc.textcolor(128 + 4);
    pc.cprintf("x");
    EXPECT_EQ(h.attr(1, 1), 0x80 | 0x70 | 0x04)
        << "background keeps its low three bits; 128 blinks";
    pc.normvideo();
    pc.cprintf("y");
    EXPECT_EQ(h.attr(2, 1), 0x07) << "back to the colours found at start";
}

TEST_F(ConsoleTest, KeepColoursWriteLeavesTheColoursOnScreen) {
    pc.textbackground(1);
    pc.textcolor(14);
    pc.cprintf("....");
    // The current colours now differ from those on screen (0x1E), so the checks below can tell
    // which ones `printf` used.
    pc.textbackground(0);
    pc.textcolor(7);
    pc.gotoxy(2, 1);
    pc.printf("%d", 42);
    EXPECT_EQ(h.text(1, 1, 4), ".42.");
    EXPECT_EQ(h.attr(2, 1), 0x1E);
    EXPECT_EQ(h.attr(3, 1), 0x1E);
}

TEST_F(ConsoleTest, KeepColoursWriteWrapsAtTheScreenEdgeAndScrollsTheWholeScreen) {
    pc.window(1, 1, 10, 5);
    // Back to the full screen: in the 10 by 5 window the move to (79, 25) would be ignored.
    pc.window(1, 1, 80, 25);
    pc.gotoxy(79, 25);
    // "ab" fills columns 79 and 80 of the last row; c needs a new row, so the screen scrolls and
    // "ab" ends on row 24.
    pc.printf("abc");
    EXPECT_EQ(h.text(79, 24, 2), "ab");
    EXPECT_EQ(h.text(1, 25, 1), "c");
}

TEST_F(ConsoleTest, LineWritesScrollTheWholeScreen) {
    for (int i = 1; i <= 26; ++i) {
        pc.line_text("line ");
        pc.line_number(i, 0);
        pc.line_end();
    }
    EXPECT_EQ(h.text(1, 1, 6), "line 3");
    EXPECT_EQ(h.text(1, 24, 7), "line 26");
    // The second argument is a minimum width: 7 in width 3 gets two leading spaces, while 0 above
    // adds none.
    pc.line_number(7, 3);
    pc.line_char('!');
    EXPECT_EQ(h.text(1, 25, 4), "  7!");
}

TEST_F(ConsoleTest, CursorShapeAndClearWindow) {
    pc.cursor_type(0);
    EXPECT_EQ(h.machine().console().cursor_shape(), 0);
    pc.textbackground(4);
    pc.window(2, 2, 3, 3);
    pc.clrscr();
    // Clearing fills the window with the current colours, background 4 and the starting foreground
    // 7; column 4 is just outside it.
    EXPECT_EQ(h.attr(2, 2), 0x47);
    EXPECT_EQ(h.attr(3, 3), 0x47);
    EXPECT_EQ(h.attr(4, 3), 0x07);
}

// The formats the programs use, as the classic C library printed them.
TEST(Formatting, ClassicResults) {
    struct Case {
        // These are `std::string` so that the zero byte from "%c" counts: the expected value there
        // has length 1 and is not empty.
        std::string got, want;
    } cases[] = {
        {plat::format("%c", 'A'), "A"},
        {plat::format("%c", 0), std::string(1, '\0')},
        {plat::format("%d", -12), "-12"},
        {plat::format("%i", 1), "1"},
        {plat::format("%x", 0x3F8), "3f8"},
        {plat::format("%X", 0xAB), "AB"},
        {plat::format("0%X ", 0x0A), "0A "},
        {plat::format("%2d", 4), " 4"},
        {plat::format("%2d", 15), "15"},
        {plat::format("%6.0f", 9600.0), "  9600"},
        {plat::format("%6.0f", 115200.0), "115200"},
        {plat::format("%6.1f", 134.5), " 134.5"},
        {plat::format("%1.0f", 2.0), "2"},
        {plat::format("%1.1f", 1.5), "1.5"},
        {plat::format("%10.0f", 0.0), "         0"},
        {plat::format("%10.0f", 16777216.0), "  16777216"},
        {plat::format("%10i", 3062), "      3062"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
