// The console build run from its start on a scripted machine: what it puts on the screen
// and what reaches the device (a pseudo terminal whose far end the test holds).
#include <gtest/gtest.h>

#include "devchat/devchat.h"
#include "testing/harness.h"
#include "tests/devchat/child.h"

namespace {

using devchat_test::Pty;
using testing_support::Harness;

static_assert(devchat::kConsoleBuild, "these tests run the console build");

struct DevchatConsole : ::testing::Test {
    Harness h;
    Pty dev;
    devchat::Devchat st;
    DevchatConsole() { devchat_test::make_raw(dev.slave); }
    int run(const std::vector<std::string>& args) {
        return h.run([&](plat::Pc& pc) { devchat::devchat_main(pc, args, st); });
    }
    // Bytes sent from the far end, once they wait on the program's side of the line.
    void arrives(const std::string& s) {
        dev.send(s);
        ASSERT_TRUE(devchat_test::wait_for([&] {
            int n = 0;
            ioctl(dev.slave, FIONREAD, &n);
            return n == static_cast<int>(s.size());
        }));
    }
};

TEST_F(DevchatConsole, UsageWithNoneOrTwoArguments) {
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{dev.name, "x"}}) {
        Harness fresh;
        devchat::Devchat s;
        int rc = fresh.run([&](plat::Pc& pc) { devchat::devchat_main(pc, args, s); });
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(fresh.text(1, 1, 30), "Usage : devchat [devicename]  ");
        EXPECT_EQ(fresh.text(1, 2, 31), "< [input file] > [output file] ");
        EXPECT_EQ(fresh.text(1, 3, 10), "Example : ");
        EXPECT_EQ(fresh.text(1, 4, 16), "   devchat com1 ");
        EXPECT_EQ(fresh.text(1, 5, 26), "   devchat com8 > abc.doc ");
        EXPECT_EQ(fresh.text(1, 6, 30), "   devchat mydriver < abc.doc ");
        EXPECT_EQ(fresh.machine().console().cursor_row(), 7);
    }
}

TEST_F(DevchatConsole, NoSuchDevice) {
    EXPECT_EQ(run({"/nonexistent/com9"}), 2);
    EXPECT_EQ(h.text(1, 1, 16), "No such device. ");
}

// Device bytes go on the screen at the cursor as they come: LF moves down in the same
// column, CR back to column 1, backspace one to the left, bell shows nothing. Keys pass
// unchanged, an extended key as 0 and its scan code; Ctrl-Z ends without being sent.
TEST_F(DevchatConsole, BannerDeviceBytesOnScreenAndKeysToTheDevice) {
    arrives("ab\ncd\rX\x07\x08\x08Y");
    h.pause(1000).keys("k\x03").ext(72).keys(
        "\x1a"
        "after");
    EXPECT_EQ(run({dev.name}), 0);
    EXPECT_EQ(h.text(1, 1, 49), "SERIAL DRIVER Communication ascii terminal V1.00 ");
    EXPECT_EQ(h.text(1, 2, 55), "From the board maker, for its multi-port serial boards ");
    EXPECT_EQ(h.text(1, 3, 31), "Type ^Z to stop communication. ");
    EXPECT_EQ(h.text(1, 4, 3), "ab ");
    EXPECT_EQ(h.text(1, 5, 5), "Y cd ");
    dev.drain();
    EXPECT_EQ(dev.got, std::string("k\x03\0\x48", 4));
}

TEST_F(DevchatConsole, AFailingDeviceEndsWithTheErrorReport) {
    h.then([&] { dev.hang_up(); }).pause(1000);
    EXPECT_EQ(run({dev.name}), 3);
    EXPECT_EQ(h.text(1, 4, 30), "I/O error reading the device. ");
}

}  // namespace
