// Keyboard queue, the scripted-key harness, and DOS-style files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "testing/harness.h"
#include "testing/host_helpers.h"

namespace {

using testing_support::slurp;

using testing_support::Harness;

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/lt-test-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf " + path).c_str()); }
    std::string operator/(const std::string& n) const { return path + "/" + n; }
};

TEST(Keyboard, ExtendedKeysGiveZeroThenTheScanCode) {
    Harness h;
    h.keys("a").ext(72).keys("\r");
    std::vector<int> got;
    int rc = h.run([&](plat::Pc& pc) {
        for (int i = 0; i < 4; ++i) got.push_back(pc.getch());
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(got, (std::vector<int>{'a', 0, 72, 13}));
}

TEST(Keyboard, KeyCheckConsumesNothing) {
    Harness h;
    h.keys("x");
    int rc = h.run([&](plat::Pc& pc) {
        while (!pc.kbhit()) {
        }
        EXPECT_TRUE(pc.kbhit());
        EXPECT_EQ(pc.getch(), 'x');
        pc.exit(3);
    });
    EXPECT_EQ(rc, 3);
}

TEST(Keyboard, RunEndsCleanlyWhenTheScriptRunsOutWhileTheProgramWaits) {
    Harness h;
    h.keys("q");
    int reads = 0;
    int rc = h.run([&](plat::Pc& pc) {
        for (;;) {
            pc.getch();
            ++reads;
        }
    });
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(h.halted());
    EXPECT_EQ(reads, 1);
}

TEST(Keyboard, PollingLoopEndsWhenScriptRunsOut) {
    Harness h;
    int rc = h.run([&](plat::Pc& pc) {
        while (!pc.kbhit()) {
        }
    });
    EXPECT_EQ(rc, -1);
}

TEST(Keyboard, ScriptActionsRunBetweenKeys) {
    Harness h;
    std::string seen;
    h.keys("ab").then([&] { seen = h.text(1, 1, 2); }).keys("c");
    h.run([&](plat::Pc& pc) {
        for (;;) pc.cprintf("%c", pc.getch());
    });
    EXPECT_EQ(seen, "ab");
    EXPECT_EQ(h.text(1, 1, 3), "abc");
}

TEST(Time, DelaysRunOnTheVirtualClock) {
    Harness h;
    h.run([&](plat::Pc& pc) { pc.delay(250); });
    EXPECT_EQ(h.machine().now(), 250 * hw::kMillisecond);
}

TEST(Sound, TonesAreRecorded) {
    Harness h;
    h.run([&](plat::Pc& pc) {
        pc.sound(440);
        pc.delay(50);
        pc.nosound();
    });
    ASSERT_EQ(h.machine().tones.size(), 2u);
    EXPECT_EQ(h.machine().tones[0], (std::pair<hw::Micros, int>{0, 440}));
    EXPECT_EQ(h.machine().tones[1], (std::pair<hw::Micros, int>{50000, 0}));
}

TEST(Files, TextModeStoresLineFeedsAsCrLf) {
    TempDir d;
    plat::Files f;
    int h = f.create_text(d / "a.txt");
    ASSERT_GE(h, 0);
    EXPECT_EQ(f.write(h, "A\nB", 3), 3);
    EXPECT_EQ(f.close(h), 0);
    EXPECT_EQ(slurp(d / "a.txt"), "A\r\nB");
}

TEST(Files, ReadOneByteAtATimeWithoutTranslation) {
    TempDir d;
    {
        std::ofstream(d / "b.bin", std::ios::binary) << std::string("x\r\ny", 4);
    }
    plat::Files f;
    int h = f.open_read(d / "b.bin");
    ASSERT_GE(h, 0);
    std::string got;
    std::uint8_t b;
    int r;
    while ((r = f.read_byte(h, &b)) == 1) got += static_cast<char>(b);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(got, std::string("x\r\ny", 4));
    EXPECT_EQ(f.seek(h, 2), 2);
    EXPECT_EQ(f.read_byte(h, &b), 1);
    EXPECT_EQ(b, '\n');
    EXPECT_EQ(f.close(h), 0);
    EXPECT_EQ(f.read_byte(h, &b), -1) << "a closed handle is an error";
}

TEST(Files, FailuresGiveMinusOne) {
    TempDir d;
    plat::Files f;
    EXPECT_EQ(f.open_read(d / "missing"), -1);
    EXPECT_EQ(f.create_text(d / "no/such/dir"), -1);
    EXPECT_EQ(f.close(1234), -1);
    EXPECT_EQ(plat::Files::remove(d / "missing"), -1);
}

TEST(Files, ManySmallWritesAreBuffered) {
    TempDir d;
    plat::Files f;
    int h = f.create_text(d / "c.txt");
    for (int i = 0; i < 100000; ++i) ASSERT_EQ(f.write(h, "z", 1), 1);
    EXPECT_EQ(f.close(h), 0);
    EXPECT_EQ(slurp(d / "c.txt").size(), 100000u);
}

}  // namespace
