// linetap's two demo ports are defaults each on its own: a port the command line names
// replaces only the default it falls on. The UARTs a real run has are read from its trace,
// which records every UART with its address; what each is wired to, from the options.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/options.h"
#include "testing/host_helpers.h"
#include "testing/pcap_reader.h"

namespace {

using testing_support::bin;

TEST(DefaultPorts, EachStaysUnlessTheCommandLineTakesItsPorts) {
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
        char tmpl[] = "/tmp/lt-defaults-XXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        const std::string path = tmpl;
        // At the menu with no keys to come, linetap ends with status 3.
        testing_support::shell_output(bin("linetap") + " --clock virtual --trace " + path + " " +
                                      c.options + " </dev/null >/dev/null 2>&1");
        auto t = testing_support::read_trace(path);
        unlink(path.c_str());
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
        auto opts = host::parse_machine_options(static_cast<int>(argv.size()), argv.data(), set,
                                                error);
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

}  // namespace
