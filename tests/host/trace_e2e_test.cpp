// --trace on real binaries: the file holds what crossed each UART's connector, and a
// packet analyser reads it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "host/trace_file.h"
#include "hw/trace.h"
#include "testing/host_helpers.h"
#include "testing/pcap_reader.h"

namespace {

using testing_support::bin;

// Returns the command's exit status, or -1 if it did not exit normally, for instance because a
// signal ended it.
int shell(const std::string& cmd) {
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

struct TraceFromQcRun : ::testing::Test {
    std::string path;
    void SetUp() override {
        // mkstemp writes the final name into this array, so it can't be a string literal. It also
        // creates the file; just the name is needed, so the descriptor is closed at once.
        char tmpl[] = "/tmp/lt-qctrace-XXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        path = tmpl;
        // The piped x serves as the program's input. A pipeline's status is that of its last
        // command, so the board program's own result is tested, and a failure here keeps the test
        // body from running.
        ASSERT_EQ(shell("echo x | " + bin("boardqc-232x4") + " --clock virtual --trace " + path +
                        " >/dev/null"),
                  0);
    }
    void TearDown() override { unlink(path.c_str()); }
};

TEST_F(TraceFromQcRun, EachPortSendsAndGetsBackTheTestBytesThroughThePlug) {
    auto t = testing_support::read_trace(path);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.names, (std::vector<std::string>{"uart-2a0", "uart-2a8", "uart-2b0", "uart-2b8"}));
    for (auto lt : t.link_types) EXPECT_EQ(lt, 250);
    std::map<std::uint32_t, std::string> sent, received;
    std::map<std::uint32_t, int> status;
    // Payloads are joined per port, so the comparison doesn't depend on how the bytes are split
    // into records.
    for (const auto& r : t.records) {
        if (r.event == 0x01) sent[r.interface] += r.payload;
        if (r.event == 0x02) received[r.interface] += r.payload;
        if (r.event == 0x00) ++status[r.interface];
    }
    // The steps 0, 11, ... 253 make 24 values, so two rounds give 48 bytes for each port. The plug
    // returns what was sent, so both directions must equal the same string.
    std::string want;  // the external pass: 24 bytes at 2400, then at 9600
    for (int round = 0; round < 2; ++round)
        for (int b = 0; b <= 255; b += 11) want += static_cast<char>(b);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sent[i], want) << "port " << i;
        EXPECT_EQ(received[i], want) << "port " << i;
        EXPECT_GT(status[i], 24) << "the modem-line steps of the external pass are recorded";
    }
}

TEST_F(TraceFromQcRun, PacketAnalyserDecodesIt) {
    if (shell("command -v tshark >/dev/null") != 0) GTEST_SKIP() << "tshark is not installed";
    std::string out = path + ".txt";
    ASSERT_EQ(
        shell("tshark -r " + path + " -T fields -e rtacser.eventtype > " + out + " 2>/dev/null"),
        0);
    std::map<std::string, int> count;
    char line[64];
    FILE* f = std::fopen(out.c_str(), "r");
    ASSERT_NE(f, nullptr);
    while (std::fgets(line, sizeof line, f)) ++count[std::string(line).substr(0, 4)];
    std::fclose(f);
    unlink(out.c_str());
    // Four ports with 48 bytes each make 192 records.
    EXPECT_EQ(count["0x01"], 4 * 48) << "one data-sent record per test byte";
    EXPECT_EQ(count["0x02"], 4 * 48);
    EXPECT_GT(count["0x00"], 4 * 24);
}

// A frame of a serial protocol is one record of the trace, and the analyser decodes it as
// README says, with the protocol named for the records' data.
TEST(TraceDecodes, ModbusDnp3AndIec101FramesFromTheTrace) {
    if (shell("command -v tshark >/dev/null") != 0) GTEST_SKIP() << "tshark is not installed";
    const struct {
        const char* dissector;
        // The frames contain zero bytes, so each is built with an explicit length; the Modbus one
        // would otherwise end after two of its eight bytes.
        std::string frame;
        const char* shown;
    } rows[] = {
        {"mbrtu", std::string("\x01\x03\x00\x00\x00\x0a\xc5\xcd", 8),
         "Func:   3: Read Holding Registers"},
        {"dnp3", std::string("\x05\x64\x05\xc9\x01\x00\x00\x04\xa6\x57", 10),
         "from 1024 to 1, len=5, Request Link Status"},
        {"iec60870_101", std::string("\x10\x49\x01\x4a\x16", 5), "Link Address: 1"},
    };
    testing_support::TempDir dir("lt-decode");
    for (const auto& r : rows) {
        const std::string path = dir / (std::string(r.dissector) + ".pcapng");
        hw::WireTrace t;
        ASSERT_TRUE(host::open_trace_file(t, path));
        // Ten bits per character (start, eight data, stop) at 9600 bit/s take 1041.7 microseconds,
        // rounded up.
        const hw::Micros ch = 1042;  // 9600 8N1
        hw::Micros at = 1000;
        // Each byte is stamped exactly one character time after the one before, 2042, 3084 and so
        // on. With no gap between them they belong to one frame.
        for (char c : r.frame) t.byte(0x3F8, false, static_cast<std::uint8_t>(c), at += ch, ch);
        // The trace is closed first because tshark reads the file from a separate process.
        t.close();
        const std::string out = testing_support::shell_output(
            "tshark -r " + path + " -d rtacser.data," + r.dissector + " 2>/dev/null");
        EXPECT_NE(out.find(r.shown), std::string::npos) << r.dissector << ": " << out;
    }
}

TEST(TraceOption, AFileThatCannotBeCreatedIsABadMachineOption) {
    // The order of the redirections matters: standard error is pointed at the pipe before standard
    // output is thrown away. Swapped, both would be lost.
    std::string cmd = "echo x | " + bin("boardqc-232x4") +
                      " --clock virtual --trace /nonexistent/dir/t.pcapng 2>&1 >/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[256] = {};
    // Reads the first line of the message, or leaves an empty string if there was none, so that
    // the check below fails with a clear text.
    std::string err = std::fgets(buf, sizeof buf, p) ? buf : "";
    int rc = pclose(p);
    EXPECT_EQ(WEXITSTATUS(rc), 2);
    EXPECT_NE(err.find("--trace /nonexistent/dir/t.pcapng"), std::string::npos) << err;
}

}  // namespace

namespace {

TEST(TraceFromXiosHost, EveryPortTheDriverProgramsIsRecordedAndDecoded) {
    char tmpl[] = "/tmp/lt-xhtrace-XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    const std::string path = tmpl;
    ASSERT_EQ(shell(bin("xios-host") + " --boot-only --clock virtual --trace " + path + " " +
                    bin("VANTOF16") + " >/dev/null"),
              0);
    auto t = testing_support::read_trace(path);
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.names.size(), 16u) << "two boards of eight ports";
    EXPECT_EQ(t.names.front(), "uart-180");
    EXPECT_EQ(t.names.back(), "uart-2b8");
    std::map<std::uint32_t, std::uint8_t> lines;
    std::map<std::uint32_t, std::string> formats;
    for (const auto& r : t.records) {
        // Later records overwrite earlier ones, so what remains is each port's state and format at
        // the end of the load.
        lines[r.interface] = r.lines;
        if (!r.comment.empty()) formats[r.interface] = r.comment;
    }
    for (std::uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(formats[i], "line 19200 bit/s 8N1") << t.names[i];
        // Both bits of the mask must be set; one line alone is not enough.
        EXPECT_EQ(lines[i] & 0x18, 0x18) << t.names[i] << ": DTR and RTS on after the load";
    }
    // The checks above don't need tshark, so a machine without it leaves out this step instead of
    // skipping the test.
    if (shell("command -v tshark >/dev/null") == 0) {
        EXPECT_EQ(shell("tshark -r " + path + " >/dev/null 2>&1"), 0);
    }
    unlink(path.c_str());
}

}  // namespace
