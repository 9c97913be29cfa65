// Monitor mode between the demo terminal and modem with the wire trace on: the trace holds
// the bytes the capture files hold, on the right port and in the right direction, and its
// line changes agree with the signal panel's counters.
#include <gtest/gtest.h>

#include <map>

#include "host/devices.h"
#include "host/trace_tap.h"
#include "hw/trace.h"
#include "linetap/capture/capture.h"
#include "modbus/rtu.h"
#include "platform/format.h"
#include "testing/host_helpers.h"
#include "testing/pcap_reader.h"
#include "tests/linetap/capture_rig.h"

namespace {

using namespace capture_test;

std::string hex(const std::string& bytes) {
    std::string out;
    char two[3];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// Rising edges of one control-line bit over a port's records.
int rises(const std::vector<testing_support::TraceRecord>& recs, std::uint32_t interface,
          std::uint8_t bit) {
    int n = 0;
    std::uint8_t was = 0;
    for (const auto& r : recs) {
        if (r.interface != interface) continue;
        if ((r.lines & bit) && !(was & bit)) ++n;
        was = r.lines;
    }
    return n;
}

TEST(TraceScenario, MonitorModeBetweenTheDemoDevices) {
    ScratchDir dir;
    testing_support::Harness h;
    host::MachineOptions opts;
    opts.uarts = {{0x3F8, 4, "demo-dte"}, {0x2F8, 3, "demo-dce"}};
    std::string error;
    ASSERT_TRUE(host::build_devices(h.machine(), opts, error)) << error;
    auto trace = host::start_trace(h.machine(), {.path = "wire.pcapng"}, error);
    ASSERT_TRUE(trace) << error;

    linetap::Linetap lt{h.pc()};
    linetap::take_blocks(lt);
    lt.uart_opt = 'Y';
    lt.port1_addr = 0x3F8, lt.port2_addr = 0x2F8, lt.irq1 = 4, lt.irq2 = 3;
    lt.rating = 14, lt.bauding = 9600, lt.wordlength = 8, lt.stopbit = 1, lt.parenable = 'N';
    lt.type_y = 2;  // HEX: the files hold the bytes as text, untouched by line-end translation
    lt.handler1 = static_cast<std::int16_t>(h.pc().files().create_text("DTE1.CAP"));
    lt.handler2 = static_cast<std::int16_t>(h.pc().files().create_text("DCE2.CAP"));
    lt.fyl_ok = 1;

    std::string panel_rts1, panel_dtr1, panel_ri2;
    h.pause(40 * hw::kSecond).then([&] {
        panel_rts1 = h.text(70, 9, 10);
        panel_dtr1 = h.text(70, 7, 10);
        panel_ri2 = h.text(70, 23, 10);
    });
    h.key('q');
    ASSERT_EQ(h.run([&](plat::Pc&) { linetap::main_1(lt); }), 0);
    trace->finish();

    auto t = testing_support::read_trace("wire.pcapng");
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.names.size(), 2u);
    std::map<std::string, std::uint32_t> id{{t.names[0], 0}, {t.names[1], 1}};
    const std::uint32_t p1 = id["uart-3f8"], p2 = id["uart-2f8"];
    std::map<std::uint32_t, std::string> by_port_sent, by_port_received;
    for (const auto& r : t.records) {
        if (r.event == hw::WireTrace::kDataSent) by_port_sent[r.interface] += r.payload;
        if (r.event == hw::WireTrace::kDataReceived) by_port_received[r.interface] += r.payload;
    }
    std::string sent[2] = {by_port_sent[p1], by_port_sent[p2]};
    std::string received[2] = {by_port_received[p1], by_port_received[p2]};
    ASSERT_FALSE(received[0].empty()) << "the terminal said something";
    ASSERT_FALSE(received[1].empty()) << "the modem answered";
    // What each port received is what its capture file holds...
    EXPECT_EQ(hex(received[0]), dir.read("DTE1.CAP"));
    EXPECT_EQ(hex(received[1]), dir.read("DCE2.CAP"));
    // ...and what the other port passed on to the other device.
    EXPECT_EQ(sent[1], received[0]);
    EXPECT_EQ(sent[0], received[1]);

    auto count = [](int n) { return plat::format("%10d", n); };
    EXPECT_EQ(panel_rts1, count(rises(t.records, p1, hw::WireTrace::kCts)));
    EXPECT_EQ(panel_dtr1, count(rises(t.records, p1, hw::WireTrace::kDsr)));
    EXPECT_EQ(panel_ri2, count(rises(t.records, p2, hw::WireTrace::kRing)));
    EXPECT_GE(rises(t.records, p2, hw::WireTrace::kRing), 1) << "the modem rang in 40 s";
}

// Monitor mode between the demo Modbus master and slave at 9600 8E1 with --trace-gap 3.5:
// every record is one whole frame, each request followed by its answer, and a packet
// analyser decodes them as Modbus.
TEST(TraceScenario, ModbusFramesAreOneRecordEach) {
    ScratchDir dir;
    testing_support::Harness h;
    host::MachineOptions opts;
    opts.uarts = {{0x3F8, 4, "demo-modbus-master"}, {0x2F8, 3, "demo-modbus-slave"}};
    std::string error;
    ASSERT_TRUE(host::build_devices(h.machine(), opts, error)) << error;
    auto trace = host::start_trace(h.machine(), {.path = "wire.pcapng", .gap_chars = 3.5}, error);
    ASSERT_TRUE(trace) << error;

    linetap::Linetap lt{h.pc()};
    linetap::take_blocks(lt);
    lt.uart_opt = 'Y';
    lt.port1_addr = 0x3F8, lt.port2_addr = 0x2F8, lt.irq1 = 4, lt.irq2 = 3;
    lt.rating = 14, lt.bauding = 9600, lt.wordlength = 8, lt.stopbit = 1;
    lt.parenable = 'Y', lt.paritybit = 0;  // even
    lt.fyl_ok = 2;
    h.pause(10500 * hw::kMillisecond);
    h.key('q');
    ASSERT_EQ(h.run([&](plat::Pc&) { linetap::main_1(lt); }), 0);
    trace->finish();

    auto t = testing_support::read_trace("wire.pcapng");
    ASSERT_TRUE(t.ok);
    std::map<std::string, std::uint32_t> id{{t.names[0], 0}, {t.names[1], 1}};
    // What the master sent, as port 1 received it, and what the slave answered.
    std::vector<std::string> frames;
    for (const auto& r : t.records) {
        if (r.event != hw::WireTrace::kDataReceived) continue;
        std::string who = r.interface == id["uart-3f8"] ? "master " : "slave ";
        auto f = modbus::decode(reinterpret_cast<const std::uint8_t*>(r.payload.data()),
                                r.payload.size());
        frames.push_back(f ? who + std::to_string(f->function) : who + "not a frame");
    }
    std::vector<std::string> want;
    for (int poll = 0; poll < 10; ++poll)
        want.insert(want.end(), {"master 3", "slave 3", "master 6", "slave 6"});
    EXPECT_EQ(frames, want);

    if (testing_support::shell_output("command -v tshark").empty()) return;
    // CRC status (1: right) and function of every Modbus frame the analyser found.
    std::string decoded = testing_support::shell_output(
        "tshark -r wire.pcapng -d rtacser.data,mbrtu -o mbrtu.crc_verification:TRUE -Y mbrtu "
        "-T fields -e mbrtu.crc16.status -e modbus.func_code 2>/dev/null | sort | uniq -c");
    // Each frame is there twice: received at one port, sent on at the other.
    EXPECT_EQ(decoded, "     40 1\t3\n     40 1\t6\n");
}

}  // namespace
