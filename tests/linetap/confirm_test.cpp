// The dialog before a live mode: the refusal, the settings summary, the format field, the
// focus cycle and the hand-over to the save dialog.
#include <gtest/gtest.h>

#include "linetap/capture/capture.h"
#include "tests/linetap/capture_rig.h"

namespace {

using namespace capture_test;
using linetap::confirm;

// The high digit is the background and the low one the text colour; a button or field turns white
// when it has the focus.
constexpr std::uint8_t kBlackOnGreen = 0x20, kWhiteOnGreen = 0x2F;

TEST(Confirm, WithoutSettingsAsksForTheSetupFirst) {
    Rig r;
    r.lt.uart_opt = 'l';
    // Set to 1 beforehand, so that the 0 expected below can only come from confirm.
    r.lt.uart_ok = 1;
    r.h.key('x');
    ASSERT_EQ(r.run(confirm), 0);
    EXPECT_TRUE(r.h.script_done());
    EXPECT_EQ(r.lt.uart_ok, 0);
    EXPECT_EQ(r.text(34, 10, 15), "Setup the UART ");
    EXPECT_EQ(r.text(34, 11, 15), "    first!!    ");
    EXPECT_EQ(r.h.attr(34, 10), 0xF0);  // blinking black on light grey
}

struct SummaryCase {
    float bauding;
    float stopbit;
    char parenable;
    // Read only when parenable is 'Y': 0 shows as Even and 1 as Odd, but the last case below has 0
    // and shows Disable.
    std::uint16_t paritybit;
    std::string rate, stop, parity;
};

TEST(Confirm, SummaryShowsTheLineSettings) {
    const SummaryCase cases[] = {
        {134.5f, 1.5f, 'Y', 0, " 134.5 bps", "1.5-bit", "Even   "},
        {9600.0f, 2.0f, 'Y', 1, "  9600 bps", "2-bit", "Odd    "},
        {115200.0f, 1.0f, 'N', 0, "115200 bps", "1-bit", "Disable"},
    };
    for (const SummaryCase& c : cases) {
        Rig r;
        r.lt.bauding = c.bauding;
        r.lt.stopbit = c.stopbit;
        r.lt.parenable = c.parenable;
        r.lt.paritybit = c.paritybit;
        r.lt.wordlength = 7;
        // Esc leaves the dialog without wiping it, so the summary can be read from the screen
        // after the run.
        r.h.key(27);
        ASSERT_EQ(r.run(confirm), 0);
        EXPECT_EQ(r.text(26, 6, 16), " * UART SETUP * ");
        EXPECT_EQ(r.text(22, 7, 24), "Port 1 Address: 3f8 Hex ");
        EXPECT_EQ(r.text(22, 8, 17), "IRQ for Port 1: 4");
        EXPECT_EQ(r.text(22, 9, 24), "Port 2 Address: 2f8 Hex ");
        EXPECT_EQ(r.text(22, 10, 17), "IRQ for Port 2: 3");
        EXPECT_EQ(r.text(32, 11, static_cast<int>(c.rate.size())), c.rate);
        EXPECT_EQ(r.text(35, 12, 6), "7 bits");
        EXPECT_EQ(r.text(32, 13, static_cast<int>(c.stop.size())), c.stop);
        EXPECT_EQ(r.text(30, 14, 7), c.parity);
        EXPECT_EQ(r.h.attr(22, 7), 0x71);  // labels blue, values black, on light grey
        EXPECT_EQ(r.h.attr(38, 7), 0x70);
        EXPECT_EQ(r.lt.uart_ok, 0);
    }
}

TEST(Confirm, FormatWrapsBothWaysAndIsOfferedAgainAfterEsc) {
    Rig r;
    // The values are 0 ASCII, 1 EBCDIC and 2 HEX. Up from 0 wraps to 2; two Downs go through 0 to
    // 1; two Ups go through 0 back to 2.
    r.lt.type_y = 0;
    r.h.ext(72).then([&] { EXPECT_EQ(r.text(31, 16, 6), " HEX  "); });
    r.h.ext(80).ext(80).then([&] { EXPECT_EQ(r.text(31, 16, 6), "EBCDIC"); });
    r.h.ext(72).ext(72).then([&] { EXPECT_EQ(r.text(31, 16, 6), " HEX  "); });
    r.h.ext(80).then([&] { EXPECT_EQ(r.text(31, 16, 6), "ASCII "); });
    r.h.ext(72).key(27);
    ASSERT_EQ(r.run(confirm), 0);
    EXPECT_EQ(r.lt.uart_ok, 0);
    EXPECT_EQ(r.lt.type_y, 2);
    EXPECT_EQ(r.h.attr(31, 16), kBlackOnGreen);

    // The second run presses no arrow: HEX appears because type_y kept its 2, although Esc refused
    // the mode.
    r.h.key(27);
    ASSERT_EQ(r.run(confirm), 0);
    EXPECT_EQ(r.text(31, 16, 6), " HEX  ");
}

TEST(Confirm, TabCyclesFormatOkCancelAndOtherKeysDoNothingOnTheButtons) {
    Rig r;
    // The x after each Tab must leave the focus where it is, or the colours checked next would be
    // those of another button.
    r.h.key('\t').key('x').then([&] {
        EXPECT_EQ(r.h.attr(25, 18), kWhiteOnGreen);
        EXPECT_EQ(r.h.attr(24, 16), 0x70);  // "Format" black when the field has left it
    });
    r.h.key('\t').key('x').then([&] {
        EXPECT_EQ(r.h.attr(25, 18), kBlackOnGreen);
        EXPECT_EQ(r.h.attr(35, 18), kWhiteOnGreen);
    });
    r.h.key('\t').then([&] {
        EXPECT_EQ(r.h.attr(24, 16), 0x7F);
        EXPECT_EQ(r.h.attr(35, 18), kBlackOnGreen);
    });
    // Enter in the format field moves on to OK just as Tab does. Cancel refuses the mode but keeps
    // the format, so type_y ends at 1.
    r.h.ext(80).key('\r').key('\t').key('\r');  // Down, to OK, to Cancel, Enter
    ASSERT_EQ(r.run(confirm), 0);
    EXPECT_TRUE(r.h.script_done());
    EXPECT_EQ(r.lt.uart_ok, 0);
    EXPECT_EQ(r.lt.type_y, 1);
}

TEST(Confirm, OkHandsOverToTheSaveDialog) {
    struct Case {
        std::string keys;  // after Enter on OK
        std::int16_t uart_ok, fyl_ok;
    };
    // F1 arrives as a zero byte followed by its scan code 3B, the semicolon. The length 2 is given
    // because a string built from the bare literal would stop at the zero.
    const Case cases[] = {
        {std::string("\0;", 2), 1, 2},  // F1: go on without saving
        {"\x1b", 0, 0},                 // Esc in the first name field
        {"one\rtwo\r\r", 1, 1},         // both files made
    };
    for (const Case& c : cases) {
        Rig r;
        // The first Enter leaves the format field for OK and the second presses it; what follows
        // goes to the save dialog.
        r.h.keys("\r\r" + c.keys);
        ASSERT_EQ(r.run(confirm), 0);
        EXPECT_TRUE(r.h.script_done());
        EXPECT_EQ(r.lt.uart_ok, c.uart_ok) << c.keys;
        // The rig starts with fyl_ok at 2, so the 0 after Esc and the 1 after two names have to be
        // set by the dialog.
        EXPECT_EQ(r.lt.fyl_ok, c.fyl_ok) << c.keys;
        if (c.fyl_ok == 1) {
            EXPECT_TRUE(r.dir.exists("one"));
            EXPECT_TRUE(r.dir.exists("two"));
        }
    }
}

}  // namespace
