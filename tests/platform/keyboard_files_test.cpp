// Keyboard queue, the scripted-key harness, and DOS-style files.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "testing/harness.h"
#include "testing/host_helpers.h"

namespace {

using testing_support::Harness;
using testing_support::open_descriptors;
using testing_support::slurp;
using testing_support::TempDir;

TEST(Keyboard, ExtendedKeysGiveZeroThenTheScanCode) {
    Harness h;
    // Three scripted keys make four reads, because the extended key takes two calls of `getch`.
    h.keys("a").ext(72).keys("\r");
    std::vector<int> got;
    int rc = h.run([&](plat::Pc& pc) {
        for (int i = 0; i < 4; ++i) got.push_back(pc.getch());
    });
    // A program body that simply returns gives 0; compare the -1 of a script that runs out and the
    // code passed to `pc.exit`.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(got, (std::vector<int>{'a', 0, 72, 13}));
}

TEST(Keyboard, KeyCheckConsumesNothing) {
    Harness h;
    h.keys("x");
    int rc = h.run([&](plat::Pc& pc) {
        while (!pc.kbhit()) {
        }
        // The loop above has already seen the key, so a check that took it from the queue would
        // fail here or leave `getch` without it.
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
            // This is reached only when `getch` returns. The second call finds the script used up
            // and ends the run from inside the endless loop, so the count stays 1.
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
        // With no keys at all, the program never blocks in `getch`; the run has to end from
        // `kbhit` alone, or this loop would spin for ever.
        while (!pc.kbhit()) {
        }
    });
    EXPECT_EQ(rc, -1);
}

TEST(Keyboard, ScriptActionsRunBetweenKeys) {
    Harness h;
    std::string seen;
    // The action must run after b has been echoed and before c is delivered. Run too early it
    // would see less than "ab".
    h.keys("ab").then([&] { seen = h.text(1, 1, 2); }).keys("c");
    h.run([&](plat::Pc& pc) {
        // The loop has no exit of its own: the run stops when the script is used up after c.
        for (;;) pc.cprintf("%c", pc.getch());
    });
    EXPECT_EQ(seen, "ab");
    EXPECT_EQ(h.text(1, 1, 3), "abc");
}

TEST(Time, DelaysRunOnTheVirtualClock) {
    Harness h;
    h.run([&](plat::Pc& pc) { pc.delay(250); });
    // The clock counts microseconds and moves only with the simulated machine, so the delay can be
    // compared exactly: 250 ms is 250000.
    EXPECT_EQ(h.machine().now(), 250 * hw::kMillisecond);
}

TEST(Sound, TonesAreRecorded) {
    Harness h;
    h.run([&](plat::Pc& pc) {
        pc.sound(440);
        pc.delay(50);
        pc.nosound();
    });
    // Stop here if the count is wrong, since the next lines index the list. Each entry is a time
    // and a frequency; `nosound` is recorded as frequency 0, here 50 ms after the tone began.
    ASSERT_EQ(h.machine().tones.size(), 2u);
    EXPECT_EQ(h.machine().tones[0], (std::pair<hw::Micros, int>{0, 440}));
    EXPECT_EQ(h.machine().tones[1], (std::pair<hw::Micros, int>{50000, 0}));
}

TEST(Files, TextModeStoresLineFeedsAsCrLf) {
    TempDir d;
    plat::Files f;
    int h = f.create_text(d / "a.txt");
    ASSERT_GE(h, 0);
    // The result counts the caller's bytes, 3, although the added carriage return makes four in
    // the file.
    EXPECT_EQ(f.write(h, "A\nB", 3), 3);
    EXPECT_EQ(f.close(h), 0);
    EXPECT_EQ(slurp(d / "a.txt"), "A\r\nB");
}

TEST(Files, ReadOneByteAtATimeWithoutTranslation) {
    TempDir d;
    { std::ofstream(d / "b.bin", std::ios::binary) << std::string("x\r\ny", 4); }
    plat::Files f;
    int h = f.open_read(d / "b.bin");
    ASSERT_GE(h, 0);
    std::string got;
    std::uint8_t b;
    int r;
    while ((r = f.read_byte(h, &b)) == 1) got += static_cast<char>(b);
    // The loop ends on 0 (end of file) as well as on -1 (error); this tells the two apart.
    EXPECT_EQ(r, 0);
    EXPECT_EQ(got, std::string("x\r\ny", 4));
    // Seeking works after the end was reached. Offset 2 skips x and the carriage return, so the
    // line feed comes next.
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
    // The parent directories do not exist, and creating a file does not make them.
    EXPECT_EQ(f.create_text(d / "no/such/dir"), -1);
    EXPECT_EQ(f.close(1234), -1);
    EXPECT_EQ(plat::Files::remove(d / "missing"), -1);
}

TEST(Files, HandlesAreTheLowestFreeNumbersAndACloseGivesBackItsDescriptor) {
    TempDir d;
    std::ofstream(d / "r") << "r";
    plat::Files f;
    // The test process has descriptors of its own open, so only the difference from this count
    // means anything.
    const int before = open_descriptors();
    EXPECT_EQ(f.open_read(d / "r"), 5);
    EXPECT_EQ(f.create_text(d / "w1"), 6);
    EXPECT_EQ(f.create_text(d / "w2"), 7);
    EXPECT_EQ(f.close(6), 0);
    EXPECT_EQ(f.close(6), -1) << "closed once only";
    EXPECT_EQ(f.write(6, "x", 1), -1) << "a closed handle writes nowhere";
    EXPECT_EQ(f.open_read(d / "r"), 6) << "the freed number is the next one given";
    EXPECT_EQ(f.open_read(d / "r"), 8);
    // Handles 5, 6, 7 and 8 are open now. The second close of 6 and the write to it must not have
    // touched another file's descriptor.
    EXPECT_EQ(open_descriptors(), before + 4);
    // Each round must get 9, the lowest free number, and give its descriptor back. A leak of one
    // per round would run into the process's descriptor limit or show in the count below.
    for (int i = 0; i < 100000; ++i) {
        int h = f.open_read(d / "r");
        ASSERT_EQ(h, 9);
        ASSERT_EQ(f.close(h), 0);
    }
    EXPECT_EQ(open_descriptors(), before + 4);
    f.close_all();
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(f.open_count(), 0);
}

TEST(Files, AFullHandleTableRefusesTheOpenAndHoldsNoDescriptorForIt) {
    TempDir d;
    std::ofstream(d / "r") << "r";
    plat::Files f;
    const int before = open_descriptors();
    // Fills each slot from the first handle up to, but not including, `kHandles`.
    for (int h = plat::Files::kFirstHandle; h < plat::Files::kHandles; ++h)
        ASSERT_EQ(f.open_read(d / "r"), h);
    EXPECT_EQ(f.open_read(d / "r"), -1);
    EXPECT_EQ(f.create_text(d / "new"), -1);
    // Exactly one descriptor per slot: the two refused opens above must not have left one behind.
    EXPECT_EQ(open_descriptors(), before + plat::Files::kHandles - plat::Files::kFirstHandle);
    // One freed slot is enough for the table to accept an open again, and the new file gets that
    // same number.
    EXPECT_EQ(f.close(12), 0);
    EXPECT_EQ(f.create_text(d / "new"), 12);
    EXPECT_EQ(f.write(12, "ok", 2), 2);
    EXPECT_EQ(f.close(12), 0);
    EXPECT_EQ(slurp(d / "new"), "ok");
}

// Only regular files are files: a FIFO (with nobody at its other end), a directory and a
// device are refused at once, and a name that is a symbolic link is never created through.
TEST(Files, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
    TempDir d;
    // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here, so
    // such an open would hang the test.
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0644), 0);
    mkdir((d / "dir").c_str(), 0755);
    std::ofstream(d / "outside") << "keep";
    ASSERT_EQ(symlink((d / "outside").c_str(), (d / "link").c_str()), 0);
    ASSERT_EQ(symlink((d / "nowhere").c_str(), (d / "dangling").c_str()), 0);
    plat::Files f;
    const int before = open_descriptors();
    for (const std::string& name : {d / "fifo", d / "dir", std::string("/dev/null")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(f.open_read(name), -1);
        EXPECT_EQ(f.create_text(name), -1);
        EXPECT_EQ(f.create_binary(name), -1);
    }
    EXPECT_EQ(f.create_text(d / "link"), -1);
    EXPECT_EQ(f.create_text(d / "dangling"), -1);
    EXPECT_EQ(slurp(d / "outside"), "keep");
    EXPECT_FALSE(std::ifstream(d / "nowhere").good()) << "nothing made where the link points";
    // Eleven opens were refused so far, three for each of the three names and two for the links;
    // none may keep a descriptor.
    EXPECT_EQ(open_descriptors(), before);
    int h = f.open_read(d / "link");
    EXPECT_GE(h, 0) << "a file is read through a link as before";
    std::uint8_t b;
    EXPECT_EQ(f.read_byte(h, &b), 1);
    EXPECT_EQ(b, 'k');
}

TEST(Files, BytesThatDoNotFitAreCountedAsLostAndTheFileKeepsWhatItHad) {
    TempDir d;
    mkdir((d / "disk").c_str(), 0755);
    // Mounting needs privileges the test may not have, and then it is skipped. The 16 KiB
    // filesystem gives a disk that really fills up.
    if (mount("tmpfs", (d / "disk").c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "cannot mount a small filesystem here (needs root)";
    plat::Files f;
    int h = f.create_binary(d / "disk/cap");
    ASSERT_GE(h, 0);
    const std::string block(1000, 'c');
    int refused = 0;
    // 40000 bytes are offered to a disk of 16384, so 23616 are lost. Only some refusal is required
    // here; the exact total is checked in `losses()`.
    for (int i = 0; i < 40; ++i) refused += f.write(h, block.data(), 1000) < 0;
    EXPECT_GT(refused, 0);
    // A file that lost bytes reports it at the close too, so a caller that ignored the write
    // results still learns of it.
    EXPECT_EQ(f.close(h), -1);
    const std::size_t kept = slurp(d / "disk/cap").size();
    EXPECT_EQ(kept, 16384u) << "filled to the last byte";
    ASSERT_EQ(f.losses().size(), 1u);
    EXPECT_EQ(f.losses()[0].name, d / "disk/cap");
    EXPECT_EQ(f.losses()[0].bytes, 40000u - kept);
    EXPECT_EQ(f.losses()[0].error, ENOSPC);
    // The same name made again and filled again: still one entry, with both losses.
    h = f.create_binary(d / "disk/cap");
    // Creating the file again empties it, so 16384 of these 20000 bytes fit and 3616 are lost.
    // Added to the first loss that makes 27232 in the one entry.
    for (int i = 0; i < 20; ++i) f.write(h, block.data(), 1000);
    f.close(h);
    ASSERT_EQ(f.losses().size(), 1u);
    EXPECT_EQ(f.losses()[0].bytes, 40000u - kept + 20000u - kept);
    // The filesystem must be detached before `TempDir` goes away, as a mount point cannot be
    // removed.
    umount2((d / "disk").c_str(), MNT_DETACH);
}

TEST(Files, ManySmallWritesAreBuffered) {
    TempDir d;
    plat::Files f;
    int h = f.create_text(d / "c.txt");
    // The text has no line feeds, so text mode adds nothing and the file size must equal the
    // number of writes.
    for (int i = 0; i < 100000; ++i) ASSERT_EQ(f.write(h, "z", 1), 1);
    EXPECT_EQ(f.close(h), 0);
    EXPECT_EQ(slurp(d / "c.txt").size(), 100000u);
}

}  // namespace
