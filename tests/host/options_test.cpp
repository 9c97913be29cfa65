// The machine options as a program gets them. linetap's two demo ports are defaults each on
// its own: a port the command line names replaces only the default it falls on. The UARTs a
// real run has are read from its trace, which records every UART with its address; what
// each is wired to, from the options. Numbers: digits only.
#include "host/options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/host_helpers.h"
#include "testing/pcap_reader.h"
#include "testing/tmux.h"

namespace {

using testing_support::bin;

TEST(DefaultPorts, EachStaysUnlessTheCommandLineTakesItsPorts) {
    if (!testing_support::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    const struct {
        std::string options;
        std::vector<std::string> uarts;
    } cases[] = {
        {"", {"uart-3f8", "uart-2f8"}},
        {"--com1 loop", {"uart-3f8", "uart-2f8"}},
        {"--com2 loop", {"uart-3f8", "uart-2f8"}},
        {"--com2 none", {"uart-3f8", "uart-2f8"}},
        {"--com3 loop", {"uart-3e8", "uart-3f8", "uart-2f8"}},
        {"--uart 3FC:4=loop", {"uart-3fc", "uart-2f8"}},
    };
    for (const auto& c : cases) {
        testing_support::TempDir dir;
        const std::string path = dir / "trace";
        {
            testing_support::Tmux t(
                dir.path, bin("linetap") + " --clock virtual --trace " + path + " " + c.options);
            ASSERT_TRUE(t.shows("Setup the UART")) << c.options << "\n" << t.screen();
            t.keys("Up Enter");  // Quit
            ASSERT_EQ(t.status(), 0) << c.options;
        }
        auto t = testing_support::read_trace(path);
        ASSERT_TRUE(t.ok) << c.options;
        std::vector<std::string> want = c.uarts;
        std::sort(want.begin(), want.end());
        std::sort(t.names.begin(), t.names.end());
        EXPECT_EQ(t.names, want) << c.options;
    }
}

// What each port ends up wired to: the command line's own, the defaults on what it left.
TEST(DefaultPorts, ThePortsOfTheCommandLineReplaceOnlyTheDefaultsTheyFallOn) {
    host::OptionSet set;
    set.default_uarts = {{0x3F8, 4, "demo-dte"}, {0x2F8, 3, "demo-dce"}};
    const struct {
        std::vector<std::string> args;
        std::string ports;  // BASE:IRQ=EP by address
    } cases[] = {
        {{}, "2F8:3=demo-dce 3F8:4=demo-dte"},
        {{"--com1", "loop"}, "2F8:3=demo-dce 3F8:4=loop"},
        {{"--com2", "loop"}, "2F8:3=loop 3F8:4=demo-dte"},
        {{"--com2", "none"}, "2F8:3=none 3F8:4=demo-dte"},
        {{"--com1", "none", "--com2", "none"}, "2F8:3=none 3F8:4=none"},
        {{"--com3", "loop"}, "2F8:3=demo-dce 3E8:4=loop 3F8:4=demo-dte"},
        {{"--uart", "2FC:5=loop"}, "2FC:5=loop 3F8:4=demo-dte"},
        {{"--com1", "loop", "--com1", "none"}, "2F8:3=demo-dce 3F8:4=none"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = {"linetap"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        std::string error;
        auto opts =
            host::parse_machine_options(static_cast<int>(argv.size()), argv.data(), set, error);
        ASSERT_TRUE(opts) << error;
        std::vector<host::UartOption> uarts = opts->uarts;
        std::sort(uarts.begin(), uarts.end(),
                  [](const auto& a, const auto& b) { return a.base < b.base; });
        std::string got;
        for (const auto& u : uarts) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%s%X:%d=%s", got.empty() ? "" : " ", u.base, u.irq,
                          u.endpoint.c_str());
            got += buf;
        }
        EXPECT_EQ(got, c.ports) << testing::PrintToString(c.args);
    }
}

// The one way numbers are written on our command lines: digits only, nothing around them.
TEST(CommandLineNumbers, HexAndDecimalTakeDigitsAndNothingElse) {
    const struct {
        const char* text;
        int hex;  // -1: refused
    } hex_cases[] = {
        {"3F8", 0x3F8}, {"3f8", 0x3F8}, {"0", 0},    {"FFFF", 0xFFFF}, {"0100", 0x100},
        {"", -1},       {"10000", -1},  {"-1", -1},  {" 3F8", -1},     {"+3F8", -1},
        {"3F8 ", -1},   {"0x3F8", -1},  {"3G8", -1},
    };
    for (const auto& c : hex_cases) {
        std::uint16_t v = 0;
        const bool ok = host::parse_hex16(c.text, v);
        EXPECT_EQ(ok ? int{v} : -1, c.hex) << "'" << c.text << "'";
    }
    const struct {
        const char* text;
        int lo, hi, value;  // value -1: refused
    } dec_cases[] = {
        {"4", 0, 15, 4},
        {"15", 0, 15, 15},
        {"16", 0, 15, -1},
        {"0", 1, 16, -1},
        {"-1", 0, 15, -1},
        {"+4", 0, 15, -1},
        {" 4", 0, 15, -1},
        {"", 0, 15, -1},
        {"4x", 0, 15, -1},
        {"99999999999", 0, 2147483647, -1},
        {"65535", 0, 65535, 65535},
    };
    for (const auto& c : dec_cases) {
        int v = -7;
        const bool ok = host::parse_decimal(c.text, c.lo, c.hi, v);
        EXPECT_EQ(ok ? v : -1, c.value) << "'" << c.text << "'";
        if (!ok) {
            EXPECT_EQ(v, -7) << "a refused number leaves the value alone";
        }
    }
}

}  // namespace
