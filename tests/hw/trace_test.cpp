// The wire trace file: bursts, line events, interfaces per port, read back byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "hw/trace.h"
#include "testing/pcap_reader.h"

namespace {

std::string temp_path() {
    char tmpl[] = "/tmp/lt-trace-XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    return tmpl;
}

TEST(WireTrace, BurstsEndAtAGapOrAtTheirSizeLimit) {
    std::string path = temp_path();
    hw::WireTrace t;
    ASSERT_TRUE(t.open(path));
    t.add_port(0x3F8);
    t.add_port(0x2F8);
    const hw::Micros ch = 1042;  // 9600 8N1
    hw::Micros now = 10000;
    for (char c : std::string("AT\r")) t.byte(0x3F8, true, static_cast<std::uint8_t>(c), now += ch, ch);
    now += 10 * ch;  // a pause
    for (char c : std::string("OK")) t.byte(0x3F8, false, static_cast<std::uint8_t>(c), now += ch, ch);
    for (int i = 0; i < 300; ++i) t.byte(0x2F8, true, 'x', now += ch, ch);
    t.close(now);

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

TEST(WireTrace, LineChangesAreStatusRecordsAndEndTheBurstBeforeThem) {
    std::string path = temp_path();
    hw::WireTrace t;
    ASSERT_TRUE(t.open(path));
    t.byte(0x3F8, false, 'a', 100, 87);
    t.lines(0x3F8, hw::WireTrace::kDtr | hw::WireTrace::kRts, 150);
    t.lines(0x3F8, hw::WireTrace::kDtr | hw::WireTrace::kRts, 160);  // no change, no record
    t.byte(0x3F8, false, 'b', 200, 87);
    t.event(0x3F8, hw::WireTrace::kBreak, 300);
    t.format(0x3F8, hw::LineFormat{12, 7, 'E', 2}, 400);
    t.close(500);
    auto f = testing_support::read_trace(path);
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.records.size(), 5u);
    EXPECT_EQ(f.records[0].payload, "a");
    EXPECT_EQ(f.records[1].event, hw::WireTrace::kStatusChange);
    EXPECT_EQ(f.records[1].lines, hw::WireTrace::kDtr | hw::WireTrace::kRts);
    EXPECT_EQ(f.records[2].payload, "b");
    EXPECT_EQ(f.records[2].lines, hw::WireTrace::kDtr | hw::WireTrace::kRts)
        << "every record shows the lines as they stand";
    EXPECT_EQ(f.records[3].event, hw::WireTrace::kBreak);
    EXPECT_EQ(f.records[4].comment, "line 9600 bit/s 7E1");
    unlink(path.c_str());
}

TEST(WireTrace, AFullDiskStopsTheTraceAndNothingElse) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    hw::WireTrace t;
    ASSERT_TRUE(t.open("/dev/full"));
    for (int i = 0; i < 100000; ++i) t.byte(0x3F8, true, 'x', i * 100, 87);
    t.close(10000000);
    SUCCEED() << "writing to a full device neither crashed nor blocked";
}

}  // namespace
