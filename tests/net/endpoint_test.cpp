// The com-port endpoints on real sockets against peers nobody here wrote: ser2net serving
// a pty for rfc2217:, plain TCP clients and pyserial's RFC 2217 client for rfc2217-listen:.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/epoll_wait.h"
#include "host/net_endpoints.h"
#include "hw/uart.h"
#include "testing/host_helpers.h"
#include "tests/host/endpoint_helpers.h"
#include "tests/net/peers.h"

namespace {

using endpoint_test::program_uart;
using endpoint_test::run_real;
using hw::Uart;
using testing_support::shell_output;
using testing_support::slurp;
using testing_support::TempDir;
using namespace net_test;

// The bytes out of the UART, taking its receiver's bytes (with their errors) as they come.
struct UartSide {
    Uart& u;
    std::string rx;
    std::string errors;  // LSR error bits of each received byte
    std::string to_send;
    void step() {
        for (;;) {
            std::uint8_t lsr = u.read(Uart::kLsr);
            if (!(lsr & Uart::kDr)) break;
            errors.push_back(static_cast<char>(lsr & (Uart::kFe | Uart::kPe | Uart::kBi)));
            rx.push_back(static_cast<char>(u.read(Uart::kRbrThr)));
        }
        if (!to_send.empty() && (u.read(Uart::kLsr) & Uart::kThre)) {
            std::size_t n = std::min<std::size_t>(16, to_send.size());
            for (std::size_t i = 0; i < n; ++i)
                u.write(Uart::kRbrThr, static_cast<std::uint8_t>(to_send[i]));
            to_send.erase(0, n);
        }
    }
};

// `data` from the UART to ser2net's device and from the device to the UART, whole and
// without errors.
void crosses_both_ways(hw::Machine& m, Uart& u, Ser2net& server, const std::string& data) {
    UartSide side{u, {}, {}, data};
    std::string at_device;
    ASSERT_EQ(write(server.master, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    EXPECT_TRUE(run_real(m, [&] {
        side.step();
        take(server.master, at_device);
        return side.rx.size() >= data.size() && at_device.size() >= data.size();
    }));
    EXPECT_EQ(side.rx, data);
    EXPECT_EQ(at_device, data);
    EXPECT_EQ(side.errors, std::string(data.size(), '\0'));
}

TEST(Rfc2217Endpoint, Ser2netServingAPtyCarriesTheRateAndEveryByteBothWays) {
    if (!have("ser2net")) GTEST_SKIP() << "ser2net missing";
    Ser2net server;
    hw::Machine m{{}, std::make_unique<host::EpollWait>()};
    Uart u(m, 0x3F8);
    std::string said;
    m.on_message = [&said](const hw::HostMessage& msg) { said += msg.text + "\n"; };
    std::string error;
    auto ep = host::make_rfc2217_endpoint(m, {"127.0.0.1", static_cast<std::uint16_t>(server.port)},
                                          error);
    ASSERT_TRUE(ep) << error;
    u.connect(ep.get());
    program_uart(u, 6, 0x03);  // 19200 8N1

    int checks = 0;
    EXPECT_TRUE(run_real(m, [&] {
        if (++checks % 50) return false;
        return shell_output("stty -F " + server.slave).find("speed 19200 baud") !=
               std::string::npos;
    })) << shell_output("stty -F " + server.slave);

    crosses_both_ways(m, u, server, every_byte(4));

    // ser2net leaves SET-CONTROL unanswered for a pty: the line went on regardless. Then
    // the server goes away.
    const std::string port = std::to_string(server.port);
    const std::string unanswered =
        "127.0.0.1:" + port + " did not answer SET-CONTROL; the line goes on";
    EXPECT_TRUE(run_real(m, [&] { return said.find(unanswered) != std::string::npos; })) << said;
    server.stop();
    const std::string lost =
        "the connection to 127.0.0.1:" + port + " was lost; the line of UART 3F8 is quiet";
    EXPECT_TRUE(run_real(m, [&] { return said.find(lost) != std::string::npos; }))
        << said << shell_output("ss -tnoe '( dport = :" + port + " )'")
        << slurp(server.dir / "log");
    EXPECT_EQ(said.find("did not answer"), said.rfind("did not answer")) << said;
    EXPECT_EQ(u.read(Uart::kMsr) & 0xF0, 0);
}

TEST(Rfc2217Endpoint, AServerThatIsNotThereLeavesTheLineQuietAndABadHostIsAnError) {
    hw::Machine m{{}, std::make_unique<host::EpollWait>()};
    Uart u(m, 0x3F8);
    std::string error;
    testing::internal::CaptureStderr();
    int port = free_port();
    auto ep =
        host::make_rfc2217_endpoint(m, {"127.0.0.1", static_cast<std::uint16_t>(port)}, error);
    ASSERT_TRUE(ep) << error;
    u.connect(ep.get());
    program_uart(u, 12, 0x03);
    u.write(Uart::kRbrThr, 'x');
    hw::Micros until = m.now() + 100 * hw::kMillisecond;
    run_real(m, [&] { return m.now() >= until; });
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cannot connect to 127.0.0.1:" + std::to_string(port) +
                        ": Connection refused; the line of UART 3F8 is quiet"),
              std::string::npos)
        << said;
    EXPECT_EQ(u.read(Uart::kMsr) & 0xF0, 0);

    EXPECT_FALSE(host::make_rfc2217_endpoint(m, {"no-such-host.invalid", 2217}, error));
    EXPECT_NE(error.find("cannot resolve no-such-host.invalid"), std::string::npos) << error;
}

// A server of our own making on the far end, speaking telnet first as port servers do:
// what it notifies reaches the UART as a wire would bring it.
TEST(Rfc2217Endpoint, NotificationsReachTheUartAsTheWireWouldBringThem) {
    PlainServer server;
    hw::Machine m{{}, std::make_unique<host::EpollWait>()};
    Uart u(m, 0x3F8);
    std::string error;
    auto ep = host::make_rfc2217_endpoint(m, {"127.0.0.1", static_cast<std::uint16_t>(server.port)},
                                          error);
    ASSERT_TRUE(ep) << error;
    int srv = -1;
    ASSERT_TRUE(testing_support::wait_for([&] { return (srv = server.accept_one()) >= 0; }));
    u.connect(ep.get());
    program_uart(u, 12, 0x03);
    std::string heard;
    auto hears = [&](const std::string& what) {
        return run_real(m, [&] { return take(srv, heard), heard.find(what) != std::string::npos; });
    };
    auto say = [&](const std::string& bytes) {
        ASSERT_EQ(write(srv, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    };
    say(std::string("\xff\xfd\x2c", 3));                 // DO COM-PORT
    ASSERT_TRUE(hears(std::string("\xff\xfb\x2c", 3)));  // WILL COM-PORT
    ASSERT_TRUE(hears(std::string("\xff\xfa\x2c\x01\x00\x00\x25\x80\xff\xf0", 10)))
        << "SET-BAUDRATE 9600";

    // CTS and DSR come on; then a CTS change whose level came back between two notices.
    say(std::string("\xff\xfa\x2c\x6b\x33\xff\xf0", 7));
    EXPECT_TRUE(run_real(m, [&] { return u.read(Uart::kMsr) == 0x33; }));
    say(std::string("\xff\xfa\x2c\x6b\x31\xff\xf0", 7));
    EXPECT_TRUE(run_real(m, [&] { return u.read(Uart::kMsr) == 0x31; }));

    // A break; a framing error that goes with the next byte (an IAC, doubled); a clean one.
    UartSide side{u, {}, {}, {}};
    say(std::string("\xff\xfa\x2c\x6a\x10\xff\xf0", 7));
    EXPECT_TRUE(run_real(m, [&] { return side.step(), side.rx.size() == 1; }));
    say(
        std::string("\xff\xfa\x2c\x6a\x08\xff\xf0\xff\xff"
                    "a",
                    10));
    EXPECT_TRUE(run_real(m, [&] { return side.step(), side.rx.size() == 3; }));
    EXPECT_EQ(side.rx, std::string("\x00\xff"
                                   "a",
                                   3));
    EXPECT_EQ(side.errors, std::string("\x10\x08\x00", 3));  // BI, FE, none
    close(srv);
}

// A port that speaks no telnet, known by its first word, by its silence or by the kind
// (tcp:): every byte crosses as it is both ways, 0xFF among them, and no telnet byte
// goes to it.
TEST(Rfc2217Endpoint, APlainTcpPortGetsEveryByteAsItIsAndNoTelnet) {
    const struct {
        const char* what;
        bool telnet, speaks_first;
        const char* said;
    } cases[] = {
        {"rfc2217: to a port that keeps quiet", true, false,
         "says nothing of its own: taken for a plain TCP port"},
        {"rfc2217: to a port that speaks first", true, true,
         "speaks no telnet: taken for a plain TCP port"},
        {"tcp:", false, false, ""},
    };
    const std::string from_device(
        "A\xff"
        "B\xff"
        "C",
        5);
    const std::string from_uart("x\xffy", 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlainServer server;
        hw::Machine m{{}, std::make_unique<host::EpollWait>()};
        Uart u(m, 0x3F8);
        testing::internal::CaptureStderr();
        std::string error;
        const host::NetAddress at{"127.0.0.1", static_cast<std::uint16_t>(server.port)};
        auto ep = c.telnet ? host::make_rfc2217_endpoint(m, at, error)
                           : host::make_tcp_endpoint(m, at, error);
        int srv = -1;
        EXPECT_TRUE(testing_support::wait_for([&] { return (srv = server.accept_one()) >= 0; }));
        if (!ep || srv < 0) {
            testing::internal::GetCapturedStderr();
            ADD_FAILURE() << error;
            continue;
        }
        u.connect(ep.get());
        program_uart(u, 12, 0x03);
        if (c.speaks_first) write(srv, from_device.data(), from_device.size());
        UartSide side{u, {}, {}, from_uart};
        std::string at_server;
        bool sent = c.speaks_first;
        EXPECT_TRUE(run_real(m, [&] {
            side.step();
            take(srv, at_server);
            if (!sent && at_server.size() >= from_uart.size())
                sent = write(srv, from_device.data(), from_device.size()) > 0;
            return side.rx.size() >= from_device.size() && at_server.size() >= from_uart.size();
        }));
        const hw::Micros later = m.now() + 200 * hw::kMillisecond;
        run_real(m, [&] { return side.step(), take(srv, at_server), m.now() >= later; });
        EXPECT_EQ(at_server, from_uart);
        EXPECT_EQ(side.rx, from_device);
        EXPECT_EQ(side.errors, std::string(from_device.size(), '\0'));
        // Nothing tells the device's lines: they stand on, as a device's that is switched on.
        EXPECT_EQ(u.read(Uart::kMsr) & 0xF0, Uart::kCts | Uart::kDsr | Uart::kDcd);
        std::string said = testing::internal::GetCapturedStderr();
        if (*c.said) {
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        } else {
            EXPECT_EQ(said, "");
        }
        close(srv);
    }
}

// ser2net goes down and comes back: the line is quiet meanwhile, then carries data again
// with the rate the UART has now, set while the server was away.
TEST(Rfc2217Endpoint, ComesBackByItselfAfterSer2netRestartsWithTheRateOfNow) {
    if (!have("ser2net")) GTEST_SKIP() << "ser2net missing";
    Ser2net server;
    hw::Machine m{{}, std::make_unique<host::EpollWait>()};
    Uart u(m, 0x3F8);
    testing::internal::CaptureStderr();
    std::string error;
    auto ep = host::make_rfc2217_endpoint(m, {"127.0.0.1", static_cast<std::uint16_t>(server.port)},
                                          error);
    ASSERT_TRUE(ep) << error;
    u.connect(ep.get());
    program_uart(u, 6, 0x03);  // 19200 8N1
    auto speed_is = [&](const char* speed) {
        int checks = 0;
        return run_real(m, [&] {
            if (++checks % 50) return false;
            return shell_output("stty -F " + server.slave).find(speed) != std::string::npos;
        });
    };
    EXPECT_TRUE(speed_is("speed 19200 baud")) << shell_output("stty -F " + server.slave);

    server.stop();
    hw::Micros away = m.now() + 2 * hw::kSecond;
    run_real(m, [&] { return m.now() >= away; });
    EXPECT_EQ(u.read(Uart::kMsr) & 0xF0, 0) << "the line is quiet while the server is away";
    program_uart(u, 3, 0x03);  // 38400 8N1
    server.start();
    EXPECT_TRUE(speed_is("speed 38400 baud")) << shell_output("stty -F " + server.slave);

    crosses_both_ways(m, u, server, every_byte(2));
    std::string said = testing::internal::GetCapturedStderr();
    const std::string lost = "the connection to 127.0.0.1:" + std::to_string(server.port) +
                             " was lost; the line of UART 3F8 is quiet until it is back";
    const std::string back =
        "connected to 127.0.0.1:" + std::to_string(server.port) + "; the line of UART 3F8 is back";
    EXPECT_NE(said.find(lost), std::string::npos) << said;
    EXPECT_EQ(said.find(lost), said.rfind(lost)) << said;
    EXPECT_NE(said.find(back), std::string::npos) << said;
    EXPECT_EQ(said.find(back), said.rfind(back)) << said;
}

// A port server whose line is slower than ours takes our bytes slower than the UART
// sends them: said once when they have waited a few seconds, and once when it has caught
// up. Nothing is lost meanwhile.
TEST(Rfc2217Endpoint, ASlowServerIsToldOnceAndItsCatchingUpOnce) {
    PlainServer server(2048);
    hw::Machine m{{}, std::make_unique<host::EpollWait>()};
    Uart u(m, 0x3F8);
    testing::internal::CaptureStderr();
    std::string error;
    auto ep =
        host::make_tcp_endpoint(m, {"127.0.0.1", static_cast<std::uint16_t>(server.port)}, error);
    ASSERT_TRUE(ep) << error;
    int srv = -1;
    ASSERT_TRUE(testing_support::wait_for([&] { return (srv = server.accept_one()) >= 0; }));
    u.connect(ep.get());
    program_uart(u, 3, 0x03);  // 38400: 3840 bytes a second
    const std::string data = every_byte(80);
    UartSide side{u, {}, {}, data};
    // The server takes nothing for six seconds, then everything.
    const hw::Micros until = m.now() + 6 * hw::kSecond;
    run_real(m, [&] { return side.step(), m.now() >= until; });
    std::string at_server;
    EXPECT_TRUE(run_real(m, [&] {
        side.step();
        take(srv, at_server);
        return at_server.size() >= data.size();
    }));
    const hw::Micros settle = m.now() + 2 * hw::kSecond;
    run_real(m, [&] { return m.now() >= settle; });
    EXPECT_EQ(at_server, data);
    std::string said = testing::internal::GetCapturedStderr();
    const std::string slow = "takes the data of UART 3F8 slower than its line sends it";
    const std::string caught = "has caught up with the line of UART 3F8";
    EXPECT_NE(said.find(slow), std::string::npos) << said;
    EXPECT_EQ(said.find(slow), said.rfind(slow)) << said;
    EXPECT_NE(said.find(caught), std::string::npos) << said;
    EXPECT_EQ(said.find(caught), said.rfind(caught)) << said;
    EXPECT_LT(said.find(slow), said.find(caught)) << said;
    close(srv);
}

// A listening endpoint on a free port; its address as it said it on standard error.
struct Listener {
    std::unique_ptr<hw::Endpoint> ep;
    int port = 0;
    Listener(hw::Machine& m, Uart& u, const edge::HoldRules& rules = {}) {
        std::string error;
        testing::internal::CaptureStderr();
        ep = host::make_rfc2217_listen_endpoint(m, {"", 0}, error, rules);
        if (ep) u.connect(ep.get());
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ep) << error;
        std::string tag = "UART 3F8 is served at 127.0.0.1:";
        auto at = said.find(tag);
        EXPECT_NE(at, std::string::npos) << said;
        if (at != std::string::npos) port = std::atoi(said.c_str() + at + tag.size());
    }
};

// The descriptor of this process at the other end of `client`'s connection.
int far_end_of(int client) {
    sockaddr_storage mine{}, theirs{};
    socklen_t len = sizeof mine;
    getsockname(client, reinterpret_cast<sockaddr*>(&mine), &len);
    for (int fd = 0; fd < 1024; ++fd) {
        socklen_t n = sizeof theirs;
        if (fd != client && getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &n) == 0 &&
            n == len && std::memcmp(&mine, &theirs, len) == 0)
            return fd;
    }
    return -1;
}

// Whether a closed connection shows: the client reads its end (after what was sent).
bool closed_by_peer(int fd) {
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
    }
    return n == 0;
}

TEST(Rfc2217Listen, APlainTcpClientGetsRawBytesAndASecondClientIsTurnedAway) {
    hw::Machine m{{}, std::make_unique<host::EpollWait>()};
    Uart u(m, 0x3F8);
    Listener l(m, u);
    program_uart(u, 12, 0x03);
    EXPECT_EQ(u.read(Uart::kMsr) & 0xF0, 0);  // no client: no lines

    testing::internal::CaptureStderr();
    int c1 = connect_local(l.port);
    ASSERT_GE(c1, 0);
    const std::string data = "a" + every_byte(2);  // a first byte other than IAC: no telnet
    ASSERT_EQ(write(c1, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    UartSide side{u, {}, {}, every_byte(2)};
    std::string at_client;
    EXPECT_TRUE(run_real(m, [&] {
        side.step();
        take(c1, at_client);
        return side.rx.size() >= data.size() && at_client.size() >= 512;
    }));
    EXPECT_EQ(side.rx, data);
    EXPECT_EQ(at_client, every_byte(2));
    // A client that is there stands for a device with its DTR and RTS on.
    EXPECT_EQ(u.read(Uart::kMsr) & 0xF0, Uart::kCts | Uart::kDsr | Uart::kDcd);
    // A client that vanishes without a word (a host switched off) is found within a
    // minute: TCP keepalive, and a limit on how long sent data may go unanswered.
    const int end = far_end_of(c1);
    ASSERT_GE(end, 0);
    auto option = [&](int level, int name) {
        int v = -1;
        socklen_t n = sizeof v;
        getsockopt(end, level, name, &v, &n);
        return v;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_LE(option(IPPROTO_TCP, TCP_KEEPIDLE) +
                  option(IPPROTO_TCP, TCP_KEEPINTVL) * option(IPPROTO_TCP, TCP_KEEPCNT),
              60);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 60000);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 1);

    int c2 = connect_local(l.port);
    ASSERT_GE(c2, 0);
    std::string refused;
    bool closed = false;
    EXPECT_TRUE(run_real(m, [&] {
        char buf[256];
        ssize_t n = read(c2, buf, sizeof buf);
        if (n > 0) refused.append(buf, static_cast<std::size_t>(n));
        closed = n == 0;
        return closed;
    }));
    EXPECT_NE(refused.find("in use by another client"), std::string::npos) << refused;
    close(c2);

    close(c1);
    EXPECT_TRUE(run_real(m, [&] { return (u.read(Uart::kMsr) & 0xF0) == 0; }));
    // The line is free again. A client that writes far faster than the line and leaves at
    // once: every byte it wrote still reaches the UART, at the line's pace.
    int c3 = connect_local(l.port);
    ASSERT_GE(c3, 0);
    const std::string burst = "b" + every_byte(8);
    ASSERT_EQ(write(c3, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
    close(c3);
    side.rx.clear();
    EXPECT_TRUE(run_real(m, [&] { return side.step(), side.rx.size() >= burst.size(); }));
    EXPECT_EQ(side.rx, burst);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("refused 127.0.0.1:"), std::string::npos) << said;
    EXPECT_NE(said.find(" left"), std::string::npos) << said;
}

// Hundreds of clients that come and leave at once: a few lines a second, and the last
// line held says the last thing that happened, with how many lines it stands for.
TEST(Rfc2217Listen, ClientsThatComeAndGoInAStormAreToldInAFewLinesASecond) {
    hw::Machine m{{}, std::make_unique<host::EpollWait>()};
    Uart u(m, 0x3F8);
    Listener l(m, u);
    std::vector<std::string> said;
    m.on_message = [&said](const hw::HostMessage& msg) { said.push_back(msg.text); };
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 300; ++i) {
        int c = connect_local(l.port);
        ASSERT_GE(c, 0);
        close(c);
        int turns = 0;
        run_real(
            m, [&turns] { return ++turns > 2; }, 200);
    }
    int turns = 0;
    run_real(m, [&turns] { return ++turns > 600; });  // the last second held is over
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::string all;
    for (const std::string& line : said) all += line + "\n";
    EXPECT_GE(said.size(), 2u) << all;
    EXPECT_LE(static_cast<double>(said.size()), 4 * (seconds + 1)) << seconds << " s:\n" << all;
    ASSERT_FALSE(said.empty());
    EXPECT_NE(said.back().find(" left (last of "), std::string::npos) << all;
}

TEST(Rfc2217Listen, AClientThatAsksWithoutReadingTheAnswersIsHeldBackByTcp) {
    hw::Machine m{{}, std::make_unique<host::EpollWait>()};
    Uart u(m, 0x3F8);
    Listener l(m, u);
    testing::internal::CaptureStderr();
    int c = connect_local(l.port);
    ASSERT_GE(c, 0);
    // SIGNATURE requests, each answered with the signature's text, none of it read.
    const std::string ask("\xff\xfa\x2c\x00\xff\xf0", 6);
    std::string block;
    while (block.size() < 60000) block += ask;
    auto feed = [&](std::size_t& written) {
        ssize_t n = write(c, block.data(), block.size());
        if (n > 0) written += static_cast<std::size_t>(n);
        return n < 0 && errno == EAGAIN;
    };
    // Until TCP holds the client back, three seconds for the buffers on the way to fill,
    // then two more: by then nothing more of its requests is taken.
    std::size_t before = 0, settling = 0, after = 0;
    EXPECT_TRUE(run_real(
        m, [&] { return feed(before); }, 2 * hw::kMillisecond, 60));
    for (std::size_t* count : {&settling, &after}) {
        hw::Micros until = m.now() + (count == &settling ? 3 : 2) * hw::kSecond;
        run_real(m, [&] { return feed(*count), m.now() >= until; });
    }
    close(c);
    testing::internal::GetCapturedStderr();
    EXPECT_LT(after, 64u * 1024) << before << " bytes of requests, " << settling << " more, then "
                                 << after;
}

// A pyserial client sets break and is killed: its break goes with it, and the next
// client's bytes reach the UART.
TEST(Rfc2217Listen, AClientThatDiesInBreakLeavesNoBreak) {
    if (!have_pyserial()) GTEST_SKIP() << "python3-serial missing";
    hw::Machine m{{}, std::make_unique<host::EpollWait>()};
    Uart u(m, 0x3F8);
    Listener l(m, u);
    program_uart(u, 12, 0x03);
    testing::internal::CaptureStderr();
    std::atomic<bool> finished{false};
    std::string out;
    std::thread client([&] {
        out = shell_output("/usr/bin/python3 " LT_NET_PEERS "/pyserial_dies_in_break.py " +
                           std::to_string(l.port) + " 2>&1");
        finished = true;
    });
    UartSide side{u, {}, {}, {}};
    bool broke = false;
    EXPECT_TRUE(run_real(m, [&] {
        side.step();
        broke = broke || side.errors.find(static_cast<char>(Uart::kBi)) != std::string::npos;
        return finished.load();
    }));
    client.join();
    EXPECT_TRUE(broke) << out;
    EXPECT_NE(out.find("break"), std::string::npos) << out;
    EXPECT_TRUE(run_real(m, [&] { return (u.read(Uart::kMsr) & 0xF0) == 0; }));

    int next = connect_local(l.port);
    ASSERT_GE(next, 0);
    ASSERT_EQ(write(next, "after", 5), 5);
    side.rx.clear();
    side.errors.clear();
    EXPECT_TRUE(run_real(m, [&] { return side.step(), side.rx.size() >= 5; }));
    EXPECT_EQ(side.rx, "after");
    EXPECT_EQ(side.errors, std::string(5, '\0'));
    close(next);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(" left"), std::string::npos) << said;
}

// With kick a new client takes the line from the one there; with idle a client that lets
// the time pass with nothing either way is ended. Each is said.
TEST(Rfc2217Listen, KickLetsANewClientTakeTheLineAndIdleEndsAQuietOne) {
    hw::Machine m{{}, std::make_unique<host::EpollWait>()};
    Uart u(m, 0x3F8);
    Listener l(m, u, edge::HoldRules{true, 2});
    program_uart(u, 12, 0x03);
    testing::internal::CaptureStderr();
    int first = connect_local(l.port);
    ASSERT_GE(first, 0);
    ASSERT_EQ(write(first, "1", 1), 1);
    UartSide side{u, {}, {}, {}};
    EXPECT_TRUE(run_real(m, [&] { return side.step(), side.rx == "1"; }));
    int second = connect_local(l.port);
    ASSERT_GE(second, 0);
    EXPECT_TRUE(run_real(m, [&] { return closed_by_peer(first); })) << "the first is ended";
    ASSERT_EQ(write(second, "2", 1), 1);
    EXPECT_TRUE(run_real(m, [&] { return side.step(), side.rx == "12"; }));
    const hw::Micros quiet_since = m.now();
    EXPECT_TRUE(run_real(m, [&] { return closed_by_peer(second); })) << "idle: ended";
    EXPECT_GE(m.now() - quiet_since, 2 * hw::kSecond - 100 * hw::kMillisecond);
    close(first);
    close(second);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(" gave the line up to 127.0.0.1:"), std::string::npos) << said;
    EXPECT_NE(said.find(" ended after 2 s with nothing either way"), std::string::npos) << said;
    EXPECT_EQ(said.find("refused"), std::string::npos) << said;
}

// A telnet client that will not do the com-port option cannot set its DTR or RTS: it
// stands for a device with them on, as a plain TCP client does.
TEST(Rfc2217Listen, ATelnetClientWithoutTheComPortOptionHasItsLinesOn) {
    hw::Machine m{{}, std::make_unique<host::EpollWait>()};
    Uart u(m, 0x3F8);
    Listener l(m, u);
    testing::internal::CaptureStderr();
    int c = connect_local(l.port);
    ASSERT_GE(c, 0);
    std::string heard;
    ASSERT_EQ(write(c, "\xff\xfb\x03", 3), 3);  // WILL SUPPRESS-GO-AHEAD: telnet
    EXPECT_TRUE(run_real(m, [&] {
        return take(c, heard), heard.find("\xff\xfd\x2c") != std::string::npos;  // DO COM-PORT
    }));
    EXPECT_EQ(u.read(Uart::kMsr) & 0xF0, 0) << "not before it has said";
    ASSERT_EQ(write(c, "\xff\xfc\x2c", 3), 3);  // WONT COM-PORT
    EXPECT_TRUE(run_real(
        m, [&] { return (u.read(Uart::kMsr) & 0xF0) == (Uart::kCts | Uart::kDsr | Uart::kDcd); }));
    close(c);
    testing::internal::GetCapturedStderr();
}

TEST(Rfc2217Listen, PyserialSeesTheLineAsANullModemCable) {
    if (!have_pyserial()) GTEST_SKIP() << "python3-serial missing";
    hw::Machine m{{}, std::make_unique<host::EpollWait>()};
    Uart u(m, 0x3F8);
    Listener l(m, u);
    program_uart(u, 12, 0x03);                      // 9600 8N1
    u.write(Uart::kMcr, Uart::kDtr | Uart::kOut2);  // DTR on, RTS off

    std::atomic<bool> finished{false};
    std::string out;
    std::thread client([&] {
        out = shell_output("/usr/bin/python3 " LT_NET_PEERS "/pyserial_listen.py " +
                           std::to_string(l.port) + " 2>&1");
        finished = true;
    });
    // The program: echoes the first 512 bytes; then answers 01 and 02 with its modem
    // status and a byte received with an error with "E".
    std::size_t echoed = 0;
    testing::internal::CaptureStderr();
    UartSide side{u, {}, {}, {}};
    bool done = run_real(
        m,
        [&] {
            side.step();
            for (; echoed < side.rx.size(); ++echoed) {
                char b = side.rx[echoed];
                if (side.errors[echoed]) {
                    side.to_send += 'E';
                } else if (echoed >= 512 && (b == 1 || b == 2)) {
                    side.to_send += static_cast<char>(u.read(Uart::kMsr) & 0xF0);
                } else {
                    side.to_send += b;
                }
            }
            return finished.load();
        },
        2 * hw::kMillisecond, 90);
    client.join();
    std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done) << out;
    EXPECT_NE(out.find("open 0 1 1\n"), std::string::npos) << out;  // RTS off; DTR on
    EXPECT_NE(out.find("echo 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("msr-rts-off a0\n"), std::string::npos) << out;  // DSR, DCD; no CTS
    EXPECT_NE(out.find("msr-dtr-off 00\n"), std::string::npos) << out;
    EXPECT_NE(out.find("at-19200 EEEEEEEE\n"), std::string::npos) << out;
    EXPECT_NE(out.find("done"), std::string::npos) << out;
    EXPECT_NE(said.find("sets 19200 bit/s"), std::string::npos) << said;
}

}  // namespace
