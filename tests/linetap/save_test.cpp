// The save dialog: name entry, the same-name check, file creation and its failure path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "linetap/view/view.h"
#include "tests/linetap/capture_rig.h"

namespace {

using namespace capture_test;
using linetap::saving;

// 84h is blinking red on black, the colour of messages; 7Fh is bright white on light grey, the
// colour of the frame line that a message covers.
constexpr std::uint8_t kBlinkRedOnBlack = 0x84, kFrame = 0x7F;

// Takes all 14 bytes of a name field, not just the text up to the zero, so the checks also cover
// the blanks that pad the name to 13 characters and the zero after them.
std::string stored(const char* name) {
    return std::string(name, 14);
}

// A successful save leaves both files open for the capture that follows, so each test that gets
// that far must close them itself.
void close_files(Rig& r) {
    r.h.pc().files().close(r.lt.handler1);
    r.h.pc().files().close(r.lt.handler2);
}

TEST(Save, CreatesBothFilesFromTheTypedNames) {
    Rig r;
    {
        // An older file with the first name shows that saving empties what it finds instead of
        // adding to it.
        std::ofstream old(r.dir.path + "/DATA.TXT");
        old << "an earlier capture";
    }
    r.h.keys("DATA.TXT\rdata\r").then([&] { EXPECT_EQ(r.h.attr(25, 17), 0x2F); });
    r.h.key('\r');
    ASSERT_EQ(r.run(saving), 0);
    EXPECT_EQ(r.lt.fyl_ok, 1);
    EXPECT_EQ(stored(r.lt.file1), std::string("DATA.TXT     \0", 14));
    EXPECT_EQ(stored(r.lt.file2), std::string("data         \0", 14));
    EXPECT_EQ(r.h.machine().console().cursor_shape(), 0);
    // The line feed must reach the disk as carriage return and line feed, which shows how the
    // handle was opened.
    r.h.pc().files().write(r.lt.handler2, "x\n", 2);
    close_files(r);
    EXPECT_EQ(r.dir.read("DATA.TXT"), "") << "an existing file is emptied";
    EXPECT_EQ(r.dir.read("data"), "x\r\n") << "written in text mode";
}

TEST(Save, DialogLayout) {
    Rig r;
    r.h.key(27);
    ASSERT_EQ(r.run(saving), 0);
    EXPECT_EQ(r.text(27, 6, 14), " Save File As ");
    EXPECT_EQ(r.text(23, 9, 4), "Dte1");
    EXPECT_EQ(r.text(23, 12, 9), "Dte2/Dce2");
    EXPECT_EQ(r.text(23, 15, 23), "F1Continue w/out saving");
    EXPECT_EQ(r.h.attr(23, 15), 0x74);
    EXPECT_EQ(r.h.attr(25, 15), 0x70);
    EXPECT_EQ(r.h.attr(23, 10), 0x1F);
    EXPECT_EQ(r.h.attr(40, 13), 0x1F);
    EXPECT_EQ(r.text(25, 17, 18), "   OK      Cancel ");
    EXPECT_EQ(r.lt.fyl_ok, 0);
}

TEST(Save, SameNameTwiceIsRefusedAndBothAreAskedAgain) {
    // Two empty names are as equal as two typed ones. The refusal comes before anything is
    // created, so abc must not exist afterwards.
    for (std::string first : {std::string("\r\r"), std::string("abc\rabc\r")}) {
        Rig r;
        r.h.keys(first).then([&] {
            EXPECT_EQ(r.text(22, 19, 24), " Same file  not allowed ");
            EXPECT_EQ(r.h.attr(22, 19), kBlinkRedOnBlack);
        });
        // Any key removes the message: the 24 cells become frame line again in its own colour, and
        // both names start out empty.
        r.h.key('x').then([&] {
            EXPECT_EQ(r.text(22, 19, 24), std::string(24, '\xC4'));
            EXPECT_EQ(r.h.attr(22, 19), kFrame);
            EXPECT_EQ(r.text(24, 10, 3), "   ") << "the fields are drawn again";
        });
        r.h.keys("one\rtwo\r\r");
        ASSERT_EQ(r.run(saving), 0);
        EXPECT_EQ(r.lt.fyl_ok, 1);
        close_files(r);
        EXPECT_TRUE(r.dir.exists("one"));
        EXPECT_TRUE(r.dir.exists("two"));
        EXPECT_FALSE(r.dir.exists("abc"));
    }
}

// A file that cannot be made: the message, then the question; no file is left behind.
TEST(Save, FailedCreationLeavesNoFileAndAsks) {
    struct Case {
        std::string names;
        char answer;
        std::int16_t fyl_ok;
    };
    const Case cases[] = {
        {"\rgood\r", 'y', 2},    // empty first name
        {"one\rsub\r", 'N', 0},  // second name is a directory
        {"one\rsub\r", 'Y', 2},
    };
    for (const Case& c : cases) {
        Rig r;
        // A directory called sub makes the second creation fail after the first name was good,
        // which is the case where a file could be left behind.
        ASSERT_EQ(mkdir((r.dir.path + "/sub").c_str(), 0755), 0);
        r.h.keys(c.names + "\r").then([&] {
            EXPECT_EQ(r.text(22, 19, 24), "Disk or File Name error ");
            EXPECT_EQ(r.h.attr(22, 19), kBlinkRedOnBlack);
        });
        r.h.key(' ').then([&] { EXPECT_EQ(r.text(22, 19, 24), "  Continue W/O saving?  "); });
        // The q is no answer and the question stays. Y in either case gives 2, going on without
        // saving, and N gives 0.
        r.h.keys("q").key(static_cast<std::uint8_t>(c.answer));
        ASSERT_EQ(r.run(saving), 0);
        EXPECT_TRUE(r.h.script_done());
        EXPECT_EQ(r.lt.fyl_ok, c.fyl_ok) << c.names;
        EXPECT_EQ(r.text(22, 19, 24), std::string(24, '\xC4'));
        EXPECT_FALSE(r.dir.exists("good"));
        EXPECT_FALSE(r.dir.exists("one")) << c.names;
    }
}

// A full stop is refused as the first character and taken later. From a-b:c\.1 the dash, colon and
// backslash are dropped, leaving abc.1 with the cursor at 24 + 5 = 29. Two backspaces and a 2 then
// make abc2.
TEST(Save, OnlyLettersDigitsAndLaterFullStopsAreTaken) {
    Rig r;
    r.h.keys(".").then([&] {
        EXPECT_EQ(r.h.ch(24, 10), ' ');
        EXPECT_EQ(r.h.machine().console().cursor_col(), 24);
    });
    r.h.keys("a-b:c\\.1").then([&] {
        EXPECT_EQ(r.text(24, 10, 6), "abc.1 ");
        EXPECT_EQ(r.h.machine().console().cursor_col(), 29);
    });
    r.h.keys("\b\b2\rz\r\r");
    ASSERT_EQ(r.run(saving), 0);
    EXPECT_EQ(stored(r.lt.file1), std::string("abc2         \0", 14));
    EXPECT_EQ(r.lt.fyl_ok, 1);
    close_files(r);
    EXPECT_TRUE(r.dir.exists("abc2"));
}

TEST(Save, TwelveCharactersThenTheCursorWaitsAfterTheField) {
    Rig r;
    r.h.keys("abcdefghijkl").then([&] { EXPECT_EQ(r.h.machine().console().cursor_col(), 36); });
    // The field is full at columns 24 to 35, so x and y are dropped and the backspace removes the
    // l at column 35. The m takes its place.
    r.h.keys("xy\b").then([&] {
        EXPECT_EQ(r.h.ch(35, 10), ' ');
        EXPECT_EQ(r.h.machine().console().cursor_col(), 35);
    });
    r.h.keys("m ");  // a blank ends a full name
    r.h.keys("abcdefghijkl\t\r");
    ASSERT_EQ(r.run(saving), 0);
    EXPECT_EQ(stored(r.lt.file1), std::string("abcdefghijkm \0", 14));
    EXPECT_EQ(stored(r.lt.file2), std::string("abcdefghijkl \0", 14));
    EXPECT_EQ(r.lt.fyl_ok, 1);
    close_files(r);
}

TEST(Save, F1GoesOnWithoutSavingEscAndCancelGiveUp) {
    const std::string f1("\0;", 2);
    // F1 gives 2 from each of the four places that can have the focus, while Esc or Enter on
    // Cancel gives 0. No file may be made on either way out.
    const std::pair<std::string, std::int16_t> cases[] = {
        {f1, 2},                // first name field
        {"a\r" + f1, 2},        // second name field
        {"a\rb\r" + f1, 2},     // OK
        {"a\rb\r\t" + f1, 2},   // Cancel
        {"a\x1b", 0},           // Esc in a field
        {"a\rb\r\x1b", 0},      // Esc on OK
        {"a\rb\r\t\r", 0},      // Enter on Cancel
        {"a\rb\rzz\t\x1b", 0},  // other keys on the buttons do nothing
    };
    for (const auto& [keys, fyl_ok] : cases) {
        Rig r;
        r.h.keys(keys);
        ASSERT_EQ(r.run(saving), 0);
        EXPECT_TRUE(r.h.script_done());
        EXPECT_EQ(r.lt.fyl_ok, fyl_ok) << keys;
        EXPECT_EQ(r.h.machine().console().cursor_shape(), 0) << keys;
        EXPECT_FALSE(r.dir.exists("a"));
    }
}

TEST(Save, TabOnCancelStartsTheDialogAgain) {
    Rig r;
    // The two Tabs go from OK to Cancel and from there to the first name, which is empty again
    // with the typing cursor back. The earlier a and b are forgotten, so only c and d are created.
    r.h.keys("a\rb\r\t\t").then([&] {
        EXPECT_EQ(r.text(24, 10, 2), "  ");
        EXPECT_EQ(r.h.machine().console().cursor_shape(), 2);
    });
    r.h.keys("c\rd\r\r");
    ASSERT_EQ(r.run(saving), 0);
    EXPECT_EQ(r.lt.fyl_ok, 1);
    close_files(r);
    EXPECT_TRUE(r.dir.exists("c"));
    EXPECT_TRUE(r.dir.exists("d"));
    EXPECT_FALSE(r.dir.exists("a"));
}

}  // namespace
