// linetap's two demo ports are defaults each on its own: a port the command line names
// replaces only the default it falls on. The UARTs a run has are read from its trace, which
// records every UART with its address.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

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

}  // namespace
