// linetap's monitor mode in a real terminal with its two ports on the network: served to
// two pyserial clients (rfc2217-listen:), and as clients of two ser2net ports (rfc2217:);
// and without a screen, on a plain TCP port whose device speaks first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "testing/host_helpers.h"
#include "testing/linetap_keys.h"
#include "testing/pcap_reader.h"
#include "testing/tmux.h"
#include "tests/net/peers.h"

namespace {

using namespace net_test;
using testing_support::bin;
using testing_support::have_tmux;
using testing_support::shell_output;
using testing_support::start_monitor;
using testing_support::stop_and_quit;
using testing_support::Tmux;
using testing_support::wait_for;

// The port a listening UART said it is served at.
int served_port(const Tmux& t, const std::string& uart) {
    std::string tag = uart + " is served at 127.0.0.1:";
    std::string err;
    if (!wait_for([&] { return (err = t.stderr_text()).find(tag) != std::string::npos; }))
        return -1;
    return std::atoi(err.c_str() + err.find(tag) + tag.size());
}

// The count a signal panel shows for a signal: `panel` 0 is DTE1's (top), 1 DTE2's.
long counter(const std::string& screen, int panel, const std::string& signal) {
    std::istringstream rows(screen);
    std::string row;
    int seen = -1;
    while (std::getline(rows, row)) {
        if (row.find("SIG STAT") != std::string::npos) ++seen;
        if (seen != panel) continue;
        auto at = row.find("║" + signal + " ");
        if (at == std::string::npos) continue;
        auto end = row.rfind("║");
        auto start = row.find_last_of(' ', end - 1);
        return std::atol(row.substr(start + 1, end - start - 1).c_str());
    }
    return -1;
}

TEST(MonitorOverTcp, TwoPyserialClientsSeeEachOthersHandshakeAndThePanelCountsIt) {
    if (!have_tmux() || !have_pyserial()) GTEST_SKIP() << "tmux or python3-serial missing";
    TempDir dir("lt-net");
    Tmux t(dir, bin("linetap") + " --com1 rfc2217-listen:0 --com2 rfc2217-listen:0");
    ASSERT_TRUE(t.started());
    int p1 = served_port(t, "UART 3F8"), p2 = served_port(t, "UART 2F8");
    ASSERT_GT(p1, 0) << t.stderr_text();
    ASSERT_GT(p2, 0) << t.stderr_text();
    start_monitor(t, "one.cap", "two.cap");
    ASSERT_TRUE(t.shows("<< Monitor >>")) << t.screen();

    std::string out = shell_output("/usr/bin/python3 " LT_NET_PEERS "/pyserial_relay.py " +
                                   std::to_string(p1) + " " + std::to_string(p2) + " 2>&1");
    EXPECT_NE(out.find("before 0 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("after 1 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("two got hello from one\n"), std::string::npos) << out;
    EXPECT_NE(out.find("one got and back\n"), std::string::npos) << out;

    // Client one's DTR and RTS rose once (DTE1's panel); linetap passed them on as its
    // other port's DTR and RTS, which client two saw as DSR and CTS (DTE2's panel).
    EXPECT_TRUE(wait_for([&] {
        std::string s = t.screen();
        return counter(s, 0, "DTR") == 1 && counter(s, 0, "RTS") == 1 &&
               counter(s, 1, "DSR") == 1 && counter(s, 1, "CTS") == 1 &&
               counter(s, 0, "TXD") == 14 && counter(s, 1, "TXD") == 8;
    })) << t.screen();
    stop_and_quit(t);
    EXPECT_EQ(t.status(), 0) << t.stderr_text();
}

TEST(MonitorOverTcp, ThroughTwoSer2netPortsTheRateArrivesAndEveryByteCrossesBothWays) {
    if (!have_tmux() || !have("ser2net")) GTEST_SKIP() << "tmux or ser2net missing";
    Ser2net a, b;
    TempDir dir("lt-net");
    Tmux t(dir, bin("linetap") + " --com1 rfc2217:127.0.0.1:" + std::to_string(a.port) +
                    " --com2 rfc2217:127.0.0.1:" + std::to_string(b.port) + " --trace t.pcapng");
    ASSERT_TRUE(t.started());
    start_monitor(t, "one.cap", "two.cap", true);
    ASSERT_TRUE(t.shows("<< Monitor >>")) << t.screen();
    for (const Ser2net* s : {&a, &b}) {
        EXPECT_TRUE(wait_for([&] {
            return shell_output("stty -F " + s->slave).find("speed 115200 baud") !=
                   std::string::npos;
        })) << shell_output("stty -F " + s->slave);
    }

    const std::string data = every_byte(16);  // 4 KiB each way, IAC among them
    std::string at_a, at_b;
    std::size_t put_a = 0, put_b = 0;
    EXPECT_TRUE(wait_for([&] {
        auto put = [&](int fd, std::size_t& done) {
            if (done == data.size()) return;
            ssize_t n = write(fd, data.data() + done, data.size() - done);
            if (n > 0) done += static_cast<std::size_t>(n);
        };
        put(a.master, put_a);
        put(b.master, put_b);
        take(a.master, at_a);
        take(b.master, at_b);
        return at_a.size() >= data.size() && at_b.size() >= data.size();
    })) << at_a.size()
        << " and " << at_b.size() << " bytes came";
    EXPECT_EQ(at_b, data);
    EXPECT_EQ(at_a, data);
    // ser2net leaves SET-CONTROL unanswered for a pty; the line went on all the same. The
    // trace has it at once, the user once the screen is gone.
    EXPECT_TRUE(wait_for([&] {
        for (const auto& r : testing_support::parse_trace(slurp(dir / "t.pcapng")).records)
            if (r.comment.find("did not answer SET-CONTROL") != std::string::npos) return true;
        return false;
    }));
    stop_and_quit(t);
    EXPECT_EQ(t.status(), 0) << t.stderr_text();
    EXPECT_NE(t.stderr_text().find("did not answer SET-CONTROL"), std::string::npos)
        << t.stderr_text();
}

// A network client that comes and goes while the screen is up leaves the screen as it
// was; what linetap had to say of it goes into the trace as it happens and reaches the
// terminal after Quit, in order, after the addresses told before the screen came.
TEST(MonitorOverTcp, AClientThatComesAndGoesIsToldAfterQuitNotOverTheScreen) {
    if (!have_tmux() || !have("nc")) GTEST_SKIP() << "tmux or nc missing";
    TempDir dir("lt-net");
    const std::string port = std::to_string(free_ports_for_a_server(1));
    // standard error on the terminal, as a person running it has it
    Tmux t(dir, "sh -c 'exec \"$0\" \"$@\" 2>&1' " + bin("linetap") +
                    " --com1 rfc2217-listen:" + port + " --com2 pty:link --trace t.pcapng");
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.shows("Setup the UART"));
    const std::string menu = t.screen();

    ASSERT_EQ(std::system(("nc -q0 127.0.0.1 " + port + " </dev/null >/dev/null").c_str()), 0);
    std::vector<std::string> notes;
    ASSERT_TRUE(wait_for([&] {
        notes.clear();
        auto trace = testing_support::parse_trace(slurp(dir / "t.pcapng"));
        for (const auto& r : trace.records)
            if (!r.comment.empty() && r.comment.rfind("line ", 0) != 0 &&
                trace.names.at(r.interface) == "uart-3f8")
                notes.push_back(r.comment);  // what linetap told, not the line's formats
        return notes.size() == 2;
    })) << notes.size();
    EXPECT_NE(notes[0].find(" connected"), std::string::npos) << notes[0];
    EXPECT_NE(notes[1].find(" left"), std::string::npos) << notes[1];
    EXPECT_EQ(t.screen(), menu);

    t.keys("Up Enter");  // Quit
    ASSERT_EQ(t.status(), 0);
    ASSERT_TRUE(t.shows("status=0"));
    const std::string after = t.screen();
    const std::string served = "linetap: UART 3F8 is served at 127.0.0.1:" + port;
    const std::string pty = "linetap: UART 2F8 is /dev/pts/";
    std::size_t second_served = after.find(served, after.find(served) + 1);
    ASSERT_NE(second_served, std::string::npos) << after;
    std::size_t second_pty = after.find(pty, second_served);
    ASSERT_NE(second_pty, std::string::npos) << after;
    std::size_t came = after.find("linetap: " + notes[0], second_pty);
    ASSERT_NE(came, std::string::npos) << after;
    EXPECT_NE(after.find("linetap: " + notes[1], came), std::string::npos) << after;
}

// A --go run whose network peer speaks as soon as it is connected (a port server's device,
// a client of a served line): its first bytes wait for the live mode instead of going to a
// UART that is still being probed, and every byte crosses as it is both ways, with no
// telnet from linetap.
TEST(MonitorOverTcp, WithoutAScreenAPeersFirstBytesWaitForTheLiveMode) {
    for (const bool served : {false, true}) {
        SCOPED_TRACE(served ? "rfc2217-listen: and a plain client" : "rfc2217: to a plain port");
        PlainServer server;
        const int port = served ? free_ports_for_a_server(1) : server.port;
        TempDir dir("lt-net");
        testing_support::Background lt(
            {bin("linetap"), "--com1",
             (served ? "rfc2217-listen:" : "rfc2217:127.0.0.1:") + std::to_string(port), "--com2",
             "pty:B", "--line", "9600,8N1", "--go", "monitor"},
            dir.path);
        int peer = -1;
        ASSERT_TRUE(wait_for([&] {
            return (peer = served ? connect_local(port) : server.accept_one()) >= 0;
        })) << lt.err();
        const std::string from_peer(
            "A\xff"
            "B\xff"
            "C",
            5);
        const std::string from_pty("x\xffy", 3);
        ASSERT_EQ(write(peer, from_peer.data(), from_peer.size()), 5);

        int pty = -1;
        ASSERT_TRUE(wait_for([&] {
            return (pty = open((dir / "B").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) >= 0;
        }));
        termios t{};
        tcgetattr(pty, &t);
        cfmakeraw(&t);
        tcsetattr(pty, TCSANOW, &t);
        ASSERT_EQ(write(pty, from_pty.data(), from_pty.size()), 3);
        std::string at_pty, at_peer;
        EXPECT_TRUE(wait_for([&] {
            take(pty, at_pty);
            take(peer, at_peer);
            return at_pty.size() >= from_peer.size() && at_peer.size() >= from_pty.size();
        })) << at_pty.size()
            << " and " << at_peer.size() << " bytes came";
        EXPECT_EQ(at_pty, from_peer);
        EXPECT_EQ(at_peer, from_pty);
        close(pty);
        close(peer);
        lt.signal(SIGTERM);
        EXPECT_EQ(lt.wait(), 0) << lt.err();
    }
}

}  // namespace
