// xios-host serving its driver ports over TCP (--rfc2217 BASE) to pyserial's RFC 2217
// client: bytes through the board's loopback plug, rate changes as baud indexes (one the
// table lacks refused), flow control selected, a second client turned away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testing/host_helpers.h"
#include "tests/net/peers.h"

namespace {

using namespace net_test;
using testing_support::bin;
using testing_support::shell_output;
using testing_support::wait_for;

// xios-host on the virtual clock with VANTOF16 and the options given, standard error in a
// file, awaited until its ports are offered (and served, with --rfc2217); stopped with
// SIGTERM at the end.
struct XiosHost {
    TempDir dir{"lt-xios-tcp"};
    std::unique_ptr<testing_support::Background> run;
    std::string ready;

    explicit XiosHost(std::vector<std::string> options) {
        ready = std::find(options.begin(), options.end(), "--rfc2217") != options.end()
                    ? "served at"
                    : "ports offered";
        std::vector<std::string> argv = {bin("xios-host"), "--clock", "virtual", "--ports-dir",
                                         dir / "ports"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(bin("VANTOF16"));
        run = std::make_unique<testing_support::Background>(argv, dir.path);
        wait_for([&] { return run->wait(0) >= 0 || log().find(ready) != std::string::npos; }, 180);
    }
    bool serving() { return run->wait(0) < 0 && log().find(ready) != std::string::npos; }
    std::string log() const { return run->err(); }
    bool logs(const std::string& line) const {
        return wait_for([&] { return log().find(line) != std::string::npos; }, 30);
    }
    // SIGTERM; true when it ended with status 0.
    bool stop() {
        if (run->wait(0) < 0) run->signal(SIGTERM);
        return run->wait() == 0;
    }
};

TEST(XiosOverTcp, PyserialDrivesADriverPortThroughItsLoopbackPlug) {
    if (!have_pyserial()) GTEST_SKIP() << "python3-serial missing";
    const int base = free_ports_for_a_server(16);
    ASSERT_GT(base, 0);
    XiosHost host({"--rfc2217", std::to_string(base)});
    ASSERT_TRUE(host.serving()) << host.log();

    std::string out = shell_output("/usr/bin/python3 " LT_NET_PEERS "/pyserial_xios.py " +
                                   std::to_string(base + 3) + " 2>&1");
    const bool stopped = host.stop();
    std::string log = host.log();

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
    EXPECT_TRUE(stopped) << log;
}

// Reads `fd` until `what` has come (true) or the peer closed it (false).
bool reads(int fd, const std::string& what, std::string& got) {
    wait_for([&] {
        char buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        return n == 0 || got.find(what) != std::string::npos;
    });
    return got.find(what) != std::string::npos;
}
// Whether the peer closes `fd` (what comes before is read and dropped).
bool closed_by_peer(int fd) {
    bool closed = false;
    wait_for([&] {
        char buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        closed = n == 0;
        return closed;
    });
    return closed;
}

// How many times the log has `line`.
int times_in(const std::string& log, const std::string& line) {
    int n = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
}

// One user per port, whoever came first: a Linux program is refused the pty while a
// client holds the port, a client is turned away while a program has it open; with kick
// a new client takes the port, with idle a silent one is ended; a client's DTR goes with
// it; every accepted connection has TCP keepalive.
TEST(XiosOverTcp, WhoeverCameFirstHoldsThePortAndAClientTakesItsLinesAlong) {
    const int base = free_ports_for_a_server(16);
    ASSERT_GT(base, 0);
    XiosHost host({"--rfc2217", std::to_string(base) + ",kick,idle=2"});
    ASSERT_TRUE(host.serving()) << host.log();
    const int port = base + 3;
    const std::string pty = host.dir / "ports/port3";

    int a = connect_local(port);
    ASSERT_GE(a, 0);
    std::string at_a;
    ASSERT_EQ(write(a, "a", 1), 1);
    EXPECT_TRUE(reads(a, "a", at_a)) << "through the loopback plug";
    const std::string ss =
        shell_output("ss -tnoe state established '( sport = :" + std::to_string(port) + " )'");
    EXPECT_NE(ss.find("keepalive"), std::string::npos) << ss;

    errno = 0;
    int intruder = open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_LT(intruder, 0) << "a Linux program is refused the pty";
    EXPECT_EQ(errno, EIO);
    if (intruder >= 0) close(intruder);
    EXPECT_TRUE(
        host.logs("port 3: a program on the host was refused the pty: a client holds "
                  "the port"))
        << host.log();
    ASSERT_EQ(write(a, "bcd", 3), 3);
    EXPECT_TRUE(reads(a, "abcd", at_a)) << "the client goes on as before: " << at_a;

    int b = connect_local(port);
    ASSERT_GE(b, 0);
    EXPECT_TRUE(closed_by_peer(a)) << "kick: the new client takes the port";
    EXPECT_TRUE(host.logs("port 3: the client gave the port up to a new one")) << host.log();
    EXPECT_TRUE(closed_by_peer(b)) << "idle: a silent client is ended";
    EXPECT_TRUE(host.logs("port 3: the client was ended after 2 s with nothing either way"))
        << host.log();

    // A telnet client sets DTR off (the plug's DSR and RI follow) and leaves; the next one
    // finds DTR on again. The lines as they stand come as NOTIFY-MODEMSTATE.
    const std::string will_com_port("\xff\xfb\x2c", 3);
    const std::string dtr_off("\xff\xfa\x2c\x05\x09\xff\xf0", 7);
    const std::string all_on("\xff\xfa\x2c\x6b\xf0\xff\xf0", 7);
    const std::string dsr_ri_off("\xff\xfa\x2c\x6b\x96\xff\xf0", 7);
    int c = connect_local(port);
    ASSERT_GE(c, 0);
    ASSERT_EQ(write(c, will_com_port.data(), will_com_port.size()), 3);
    std::string at_c;
    EXPECT_TRUE(reads(c, all_on, at_c));
    ASSERT_EQ(write(c, dtr_off.data(), dtr_off.size()), 7);
    EXPECT_TRUE(reads(c, dsr_ri_off, at_c)) << "DSR and RI off, with their change bits";
    close(c);
    EXPECT_TRUE(wait_for([&] { return times_in(host.log(), "the client left") == 1; }))
        << host.log();
    int d = connect_local(port);
    ASSERT_GE(d, 0);
    ASSERT_EQ(write(d, will_com_port.data(), will_com_port.size()), 3);
    std::string at_d;
    EXPECT_TRUE(reads(d, all_on, at_d)) << "DTR is on again";
    close(d);

    // A program has the pty open: a client is turned away.
    EXPECT_TRUE(wait_for([&] { return times_in(host.log(), "the client left") == 2; }))
        << host.log();
    int holder = open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(holder, 0) << "the pty is free again: " << std::strerror(errno);
    int e = connect_local(port);
    ASSERT_GE(e, 0);
    std::string at_e;
    EXPECT_TRUE(reads(e, "This port is in use by a program on the host.", at_e)) << at_e;
    EXPECT_TRUE(closed_by_peer(e));
    EXPECT_TRUE(
        host.logs("port 3: a client was turned away: a program on the host has the pty "
                  "open"))
        << host.log();
    for (int fd : {a, b, e, holder})
        if (fd >= 0) close(fd);
    EXPECT_TRUE(host.stop()) << host.log();
}

// An open refused while a client holds the port leaves the pty failing the client's
// reads and writes until it is found (a closing client's too, which would then leave the
// port held by nobody for ever): on the real clock, bytes the client sends at once still
// go through, and a client that leaves at once leaves the port to the next.
TEST(XiosOverTcp, ARefusedOpenCostsTheClientNothing) {
    const int base = free_ports_for_a_server(16);
    ASSERT_GT(base, 0);
    XiosHost host({"--clock", "real", "--rfc2217", std::to_string(base)});
    ASSERT_TRUE(host.serving()) << host.log();
    const int port = base + 3;
    const std::string pty = host.dir / "ports/port3";
    auto refused = [&] {
        int fd = open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) close(fd);
        return fd < 0;
    };
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int a = connect_local(port);
        ASSERT_GE(a, 0);
        std::string got;
        ASSERT_EQ(write(a, "a", 1), 1);
        ASSERT_TRUE(reads(a, "a", got)) << "served: " << got << host.log();
        EXPECT_TRUE(refused());
        ASSERT_EQ(write(a, "bcd", 3), 3);
        EXPECT_TRUE(reads(a, "abcd", got)) << "right after the refusal: " << got;
        EXPECT_TRUE(refused());
        close(a);
        EXPECT_TRUE(wait_for([&] { return times_in(host.log(), "the client left") == round; }))
            << host.log();
    }
    EXPECT_EQ(times_in(host.log(), "turned away"), 0) << host.log();
    EXPECT_TRUE(host.stop()) << host.log();
}

// A driver port wired to a port server (rfc2217:) on the virtual clock, whose machine time
// runs far ahead of the server's: the server's first word is waited for in real time, so
// the line is a telnet one (the rate reaches the server's port), and when ser2net goes
// away and comes back the line comes back by itself with the rate the port has now.
TEST(XiosPortOnAPortServer, ComesBackAfterSer2netRestartsWithThePortsRate) {
    if (!have("ser2net")) GTEST_SKIP() << "ser2net missing";
    Ser2net server;
    XiosHost host({"--port", "3=rfc2217:127.0.0.1:" + std::to_string(server.port)});
    ASSERT_TRUE(host.serving()) << host.log();
    const std::string pty = host.dir / "ports/port3";
    int fd = open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    auto set_speed = [&](speed_t speed) {
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        cfsetspeed(&t, speed);
        tcsetattr(fd, TCSANOW, &t);
    };
    auto device_speed_is = [&](const std::string& speed) {
        return wait_for([&] {
            return shell_output("stty -F " + server.slave).find("speed " + speed + " baud") !=
                   std::string::npos;
        });
    };
    auto crosses = [&](const std::string& to_device, const std::string& to_port) {
        std::string at_device, at_port;
        EXPECT_EQ(write(fd, to_device.data(), to_device.size()),
                  static_cast<ssize_t>(to_device.size()));
        EXPECT_EQ(write(server.master, to_port.data(), to_port.size()),
                  static_cast<ssize_t>(to_port.size()));
        wait_for([&] {
            take(server.master, at_device);
            take(fd, at_port);
            return at_device.size() >= to_device.size() && at_port.size() >= to_port.size();
        });
        EXPECT_EQ(at_device, to_device) << "no telnet on the line";
        EXPECT_EQ(at_port, to_port);
    };
    set_speed(B19200);
    EXPECT_TRUE(device_speed_is("19200")) << shell_output("stty -F " + server.slave);
    crosses(std::string("x\xffy", 3), std::string("A\xff"
                                                  "B\xff"
                                                  "C",
                                                  5));

    server.stop();
    EXPECT_TRUE(host.logs("was lost; the line of UART")) << host.log();
    set_speed(B38400);
    server.start();
    EXPECT_TRUE(host.logs("is back")) << host.log();
    EXPECT_TRUE(device_speed_is("38400")) << shell_output("stty -F " + server.slave);
    crosses("again", "and back");
    close(fd);
    EXPECT_TRUE(host.stop()) << host.log();
}

}  // namespace
