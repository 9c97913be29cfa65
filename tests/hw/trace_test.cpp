// The wire trace file: bursts, line events, interfaces per port, read back byte for byte.
#include "hw/trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "host/trace_file.h"
#include "testing/host_helpers.h"
#include "testing/pcap_reader.h"

namespace {

std::string temp_path() {
    char tmpl[] = "/tmp/lt-trace-XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    return tmpl;
}

struct TempFifo {
    testing_support::TempDir dir{"lt-fifo"};
    std::string path = dir / "live";
    TempFifo() { mkfifo(path.c_str(), 0600); }
};

void put(hw::WireTrace& t, std::uint16_t base, bool sent, const std::string& bytes, hw::Micros& now,
         hw::Micros ch) {
    for (char c : bytes) t.byte(base, sent, static_cast<std::uint8_t>(c), now += ch, ch);
}

TEST(WireTrace, BurstsEndAtAGapOrAtTheirSizeLimit) {
    std::string path = temp_path();
    hw::WireTrace t;
    ASSERT_TRUE(host::open_trace_file(t, path));
    t.add_port(0x3F8);
    t.add_port(0x2F8);
    const hw::Micros ch = 1042;  // 9600 8N1
    hw::Micros now = 10000;
    put(t, 0x3F8, true, "AT\r", now, ch);
    now += 10 * ch;  // a pause
    put(t, 0x3F8, false, "OK", now, ch);
    put(t, 0x2F8, true, std::string(300, 'x'), now, ch);
    t.close();

    auto f = testing_support::read_trace(path);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.link_types, (std::vector<std::uint16_t>{250, 250}));
    EXPECT_EQ(f.names, (std::vector<std::string>{"uart-3f8", "uart-2f8"}));
    ASSERT_EQ(f.records.size(), 4u);
    EXPECT_EQ(f.records[0].payload, "AT\r");
    EXPECT_EQ(f.records[0].event, hw::WireTrace::kDataSent);
    EXPECT_EQ(f.records[0].micros, 10000u + ch) << "a record carries its first byte's time";
    EXPECT_EQ(f.records[0].header_usecs, (10000u + ch) % 1000000u);
    EXPECT_EQ(f.records[1].payload, "OK");
    EXPECT_EQ(f.records[1].event, hw::WireTrace::kDataReceived);
    EXPECT_EQ(f.records[2].interface, 1u);
    EXPECT_EQ(f.records[2].payload.size(), 256u);
    EXPECT_EQ(f.records[3].payload.size(), 44u);
    unlink(path.c_str());
}

// The silence that ends a burst is measured from one frame's stop bit to the next one's
// start bit, in character times (--trace-gap), plus the host's slack.
TEST(WireTrace, TheGapIsTheSilenceBetweenFrames) {
    struct Case {
        double gap_chars;
        hw::Micros slack;
        double silence_chars;  // between the two frames
        std::size_t records;
    };
    const Case cases[] = {
        {1.0, 0, 0.0, 1},
        {1.0, 0, 0.9, 1},
        {1.0, 0, 1.2, 2},
        {3.5, 0, 1.5, 1},
        {3.5, 0, 3.0, 1},
        {3.5, 0, 4.0, 2},
        {1.0, 500, 5.0, 1},  // 5 characters of 87 us are
                             // within 1 + 500 us
        {1.0, 500, 7.0, 2},
    };
    const hw::Micros ch = 87;  // 115200 8N1
    for (const Case& c : cases) {
        std::string path = temp_path();
        hw::WireTrace t;
        hw::TraceSetup setup;
        setup.gap_chars = c.gap_chars;
        setup.slack = c.slack;
        ASSERT_TRUE(host::open_trace_file(t, path, setup));
        hw::Micros now = 1000;
        put(t, 0x3F8, false, std::string("\x01\x03\x00\x00", 4), now, ch);
        now += static_cast<hw::Micros>(c.silence_chars * ch);
        put(t, 0x3F8, false, std::string("\x00\x0A\xC5\xCD", 4), now, ch);
        t.close();
        auto f = testing_support::read_trace(path);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.records.size(), c.records)
            << "gap " << c.gap_chars << " slack " << c.slack << " silence " << c.silence_chars;
        std::string all;
        for (const auto& r : f.records) all += r.payload;
        EXPECT_EQ(all, std::string("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8));
        unlink(path.c_str());
    }
}

// The machine flushes whenever it sleeps, which on the real clock is between almost any
// two bytes: a flush ends only the bursts that are over.
TEST(WireTrace, FlushesDoNotCutABurstAndWriteItOnceItIsOver) {
    std::string path = temp_path();
    hw::WireTrace t;
    ASSERT_TRUE(host::open_trace_file(t, path));
    const hw::Micros ch = 87;
    hw::Micros now = 1000;
    for (char c : std::string("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8)) {
        t.byte(0x3F8, false, static_cast<std::uint8_t>(c), now += ch, ch);
        t.flush(now + 10);
    }
    ASSERT_TRUE(t.burst_due());
    t.flush(*t.burst_due());
    EXPECT_TRUE(testing_support::read_trace(path).records.empty()) << "not over yet";
    t.flush(*t.burst_due() + 1);
    EXPECT_FALSE(t.burst_due());
    auto f = testing_support::read_trace(path);
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.records.size(), 1u) << "written before the file is closed";
    EXPECT_EQ(f.records[0].payload, std::string("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8));
    EXPECT_EQ(f.records[0].micros, 1087u);
    t.close();
    unlink(path.c_str());
}

TEST(WireTrace, RecordsStayInTimeOrderAcrossPorts) {
    std::string path = temp_path();
    hw::WireTrace t;
    ASSERT_TRUE(host::open_trace_file(t, path));
    const hw::Micros ch = 1042;
    hw::Micros now = 1000;
    t.byte(0x3F8, false, 'a', now += ch, ch);       // a burst opens on one port...
    t.lines(0x2F8, hw::WireTrace::kDtr, now + 10);  // ...a line changes on the other
    t.flush(now + 20);
    t.byte(0x3F8, false, 'b', now += ch, ch);
    t.close();
    auto f = testing_support::read_trace(path);
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.records.size(), 2u);
    EXPECT_EQ(f.records[0].payload, "ab");
    EXPECT_EQ(f.records[1].event, hw::WireTrace::kStatusChange);
    EXPECT_LE(f.records[0].micros, f.records[1].micros);
    unlink(path.c_str());
}

// What the program told its user goes in as a comment at its time, on the interface of
// the UART it was about (the first one's otherwise), without cutting a burst in two.
TEST(WireTrace, ANoteIsACommentOnItsPortAndLeavesABurstWhole) {
    std::string path = temp_path();
    hw::WireTrace t;
    ASSERT_TRUE(host::open_trace_file(t, path));
    t.add_port(0x3F8);
    t.add_port(0x2F8);
    const hw::Micros ch = 1042;
    hw::Micros now = 1000;
    t.byte(0x2F8, false, 'a', now += ch, ch);
    t.note(0x2F8, "client came", now + 10);
    t.byte(0x2F8, false, 'b', now += ch, ch);
    t.note(std::nullopt, "a file lost bytes", now + 20);
    t.close();
    auto f = testing_support::read_trace(path);
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.records.size(), 3u);
    EXPECT_EQ(f.records[0].payload, "ab");
    EXPECT_EQ(f.records[1].interface, 1u);
    EXPECT_EQ(f.records[1].event, hw::WireTrace::kStatusChange);
    EXPECT_EQ(f.records[1].comment, "client came");
    EXPECT_EQ(f.records[1].micros, 1000u + ch + 10);
    EXPECT_EQ(f.records[2].interface, 0u);
    EXPECT_EQ(f.records[2].comment, "a file lost bytes");
    unlink(path.c_str());
}

TEST(WireTrace, TheSectionHeaderNamesTheRunAndTimesCarryTheEpoch) {
    std::string path = temp_path();
    hw::WireTrace t;
    hw::TraceSetup setup;
    setup.application = "linetap";
    setup.comment = "linetap --com1 pty:A --trace-gap 3.5";
    setup.epoch = 1798000000LL * hw::kSecond + 250000;
    ASSERT_TRUE(host::open_trace_file(t, path, setup));
    t.byte(0x3F8, true, 'x', 900000, 87);
    t.close();
    auto f = testing_support::read_trace(path);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.application, "linetap");
    EXPECT_EQ(f.comment, "linetap --com1 pty:A --trace-gap 3.5");
    ASSERT_EQ(f.records.size(), 1u);
    EXPECT_EQ(f.records[0].micros, 1798000001150000u);
    EXPECT_EQ(f.records[0].header_secs, 1798000001u);
    EXPECT_EQ(f.records[0].header_usecs, 150000u);
    unlink(path.c_str());
}

TEST(WireTrace, AFullDeviceStopsTheTraceWithItsReasonAndNothingElse) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    hw::WireTrace t;
    ASSERT_TRUE(host::open_trace_file(t, "/dev/full"));
    for (int i = 0; i < 100000; ++i) {
        t.byte(0x3F8, true, 'x', i * 100, 87);
        if (i % 1000 == 0) t.flush(i * 100);
    }
    t.close();
    EXPECT_EQ(t.stopped(),
              "--trace /dev/full: writing stopped (No space left on device); "
              "the program went on");
}

// A file system that fills up in the middle of a block: the file still ends on a whole
// one, so every reader takes what is there. (The file-size limit stands in for the disk.)
TEST(WireTrace, AFileCutByAFullDiskEndsOnAWholeBlock) {
    std::string path = temp_path();
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 10000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    hw::WireTrace t;
    ASSERT_TRUE(host::open_trace_file(t, path));
    hw::Micros now = 0;
    for (int burst = 0; burst < 200; ++burst) {
        put(t, 0x3F8, burst % 2, std::string(37, 'y'), now, 87);
        now += 10 * hw::kMillisecond;
        t.flush(now);
    }
    t.close();
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_NE(t.stopped().find("writing stopped (File too large)"), std::string::npos)
        << t.stopped();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_GT(st.st_size, 9000);
    auto f = testing_support::read_trace(path);
    EXPECT_TRUE(f.ok) << "the file ends on a whole block";
    EXPECT_GT(f.records.size(), 100u);
    unlink(path.c_str());
}

// A live trace: the FIFO opens without a reader, the reader that comes later gets the
// whole file from its start, and a reader that leaves stops the trace and nothing else.
// What a reader of a FIFO has read so far.
std::string read_all(int fd) {
    std::string got;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    return got;
}

// A live trace into a FIFO: no wait for a reader; each reader, whenever it comes, gets a
// whole trace from a section header on (its open never waits), and one that leaves stops
// nothing.
TEST(WireTrace, EachReaderOfAFifoGetsAWholeTraceAndOneThatLeavesStopsNothing) {
    signal(SIGPIPE, SIG_IGN);
    TempFifo fifo;
    hw::WireTrace t;
    ASSERT_TRUE(host::open_trace_file(t, fifo.path)) << "no reader yet, and no wait for one";
    hw::Micros now = 0;
    put(t, 0x3F8, false, "before", now, 87);
    t.flush(now += hw::kSecond);
    int first = open(fifo.path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(first, 0);
    put(t, 0x3F8, false, "after", now, 87);
    t.flush(now += hw::kSecond);
    auto one = testing_support::parse_trace(read_all(first));
    ASSERT_TRUE(one.ok);
    ASSERT_EQ(one.records.size(), 2u);
    EXPECT_EQ(one.records[0].payload, "before");
    EXPECT_EQ(one.records[1].payload, "after");
    close(first);

    put(t, 0x3F8, false, "between", now, 87);
    t.byte(0x2F8, false, 'o', now += 87, 87);  // a new port's first byte, while nobody reads
    t.flush(now += hw::kSecond);
    EXPECT_TRUE(t.stopped().empty()) << t.stopped();
    // A reader that opens the FIFO as most do, waiting for a writer: there is one.
    int second = open(fifo.path.c_str(), O_RDONLY);
    ASSERT_GE(second, 0);
    fcntl(second, F_SETFL, O_NONBLOCK);
    put(t, 0x3F8, false, "again", now, 87);
    t.flush(now += hw::kSecond);
    auto two = testing_support::parse_trace(read_all(second));
    ASSERT_TRUE(two.ok) << "a stream of its own, from a section header on";
    EXPECT_EQ(two.names, (std::vector<std::string>{"uart-3f8", "uart-2f8"}));
    ASSERT_EQ(two.records.size(), 3u);
    EXPECT_EQ(two.records[0].payload, "between");
    EXPECT_EQ(two.records[1].payload, "o");
    EXPECT_EQ(two.records[2].payload, "again");

    // One that comes and goes between two looks of the trace leaves no cut stream behind.
    int third = open(fifo.path.c_str(), O_RDONLY | O_NONBLOCK);
    close(second);
    put(t, 0x3F8, false, "x", now, 87);
    t.flush(now += hw::kSecond);
    read_all(third);
    close(third);
    put(t, 0x3F8, false, "y", now, 87);
    t.flush(now += hw::kSecond);
    int fourth = open(fifo.path.c_str(), O_RDONLY | O_NONBLOCK);
    put(t, 0x3F8, false, "z", now, 87);
    t.flush(now += hw::kSecond);
    auto four = testing_support::parse_trace(read_all(fourth));
    EXPECT_TRUE(four.ok);
    ASSERT_FALSE(four.records.empty());
    EXPECT_EQ(four.records.back().payload, "z");
    EXPECT_TRUE(t.stopped().empty()) << t.stopped();
    t.close();
    close(fourth);
}

}  // namespace
