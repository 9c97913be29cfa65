// xios-host serving its driver ports over TCP (--rfc2217 BASE) to pyserial's RFC 2217
// client: bytes through the board's loopback plug, rate changes as baud indexes (one the
// table lacks refused), flow control selected, a second client turned away.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/host_helpers.h"
#include "tests/net/peers.h"

namespace {

using namespace net_test;
using testing_support::bin;
using testing_support::shell_output;
using testing_support::wait_for;

TEST(XiosOverTcp, PyserialDrivesADriverPortThroughItsLoopbackPlug) {
    if (!have_pyserial()) GTEST_SKIP() << "python3-serial missing";
    TempDir dir("lt-xios-tcp");
    int base = free_ports_for_a_server(16);
    ASSERT_GT(base, 0);
    std::vector<std::string> args = {bin("xios-host"),     "--clock",      "virtual",
                                     "--ports-dir",        dir / "ports",  "--rfc2217",
                                     std::to_string(base), bin("VANTOF16")};
    testing_support::Background host(args, dir.path);
    ASSERT_TRUE(wait_for(
        [&] { return host.wait(0) >= 0 || host.err().find("served at") != std::string::npos; },
        180));
    ASSERT_EQ(host.wait(0), -1) << "xios-host ended: " << host.err();

    std::string out = shell_output("/usr/bin/python3 " LT_NET_PEERS "/pyserial_xios.py " +
                                   std::to_string(base + 3) + " 2>&1");
    host.signal(SIGTERM);
    const int status = host.wait();
    std::string log = host.err();

    EXPECT_NE(out.find("loop 9600 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("loop 38400 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("12345 refused\n"), std::string::npos) << out;
    EXPECT_NE(out.find("rtscts 1 1\n"), std::string::npos) << out;  // the plug's RTS to CTS
    EXPECT_NE(out.find("second This port is in use by another client."), std::string::npos) << out;
    EXPECT_NE(out.find("done"), std::string::npos) << out;
    EXPECT_NE(log.find("port 3: 38400 bit/s (divisor 3), 8N1, flow control none"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("port 3: a client asked for 12345 bit/s, which the driver's table "
                       "lacks; the port stays at 38400 bit/s"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("port 3: 38400 bit/s (divisor 3), 8N1, flow control RTS/CTS"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("port 3: 38400 bit/s (divisor 3), 8N1, flow control DTR/DSR"),
              std::string::npos)
        << log;
    EXPECT_EQ(status, 0) << log;
}

}  // namespace
