// The com-port endpoints on real sockets against peers nobody here wrote: ser2net serving
// a pty for rfc2217:, plain TCP clients and pyserial's RFC 2217 client for rfc2217-listen:.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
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

TEST(Rfc2217Endpoint, Ser2netServingAPtyCarriesTheRateAndEveryByteBothWays) {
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

    int checks = 0;
    EXPECT_TRUE(run_real(m, [&] {
        if (++checks % 50) return false;
        return shell_output("stty -F " + server.slave).find("speed 19200 baud") !=
               std::string::npos;
    })) << shell_output("stty -F " + server.slave);

    const std::string data = every_byte(4);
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

    // ser2net leaves SET-CONTROL unanswered for a pty: the line went on regardless. Then
    // the server goes away.
    hw::Micros later = m.now() + 4 * hw::kSecond;
    run_real(m, [&] { return m.now() >= later; });
    server.stop();
    hw::Micros gone = m.now() + 2 * hw::kSecond;
    std::string said;
    run_real(m, [&] { return m.now() >= gone; });
    said = testing::internal::GetCapturedStderr();
    std::string port = std::to_string(server.port);
    EXPECT_NE(said.find("127.0.0.1:" + port + " did not answer SET-CONTROL; the line goes on"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("did not answer"), said.rfind("did not answer")) << said;
    EXPECT_NE(said.find("the connection to 127.0.0.1:" + port +
                        " was lost; the line of UART 3F8 is quiet"),
              std::string::npos)
        << said;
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

// A server of our own making on the far end: what it notifies reaches the UART as a
// wire would bring it.
TEST(Rfc2217Endpoint, NotificationsReachTheUartAsTheWireWouldBringThem) {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(ls, 1), 0);
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    hw::Machine m{{}, std::make_unique<host::EpollWait>()};
    Uart u(m, 0x3F8);
    std::string error;
    auto ep = host::make_rfc2217_endpoint(m, {"127.0.0.1", ntohs(a.sin_port)}, error);
    ASSERT_TRUE(ep) << error;
    int srv = accept(ls, nullptr, nullptr);
    close(ls);
    ASSERT_GE(srv, 0);
    fcntl(srv, F_SETFL, O_NONBLOCK);
    u.connect(ep.get());
    program_uart(u, 12, 0x03);
    std::string heard;
    auto hears = [&](const std::string& what) {
        return run_real(m, [&] { return take(srv, heard), heard.find(what) != std::string::npos; });
    };
    auto say = [&](const std::string& bytes) {
        ASSERT_EQ(write(srv, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    };
    ASSERT_TRUE(hears(std::string("\xff\xfb\x2c", 3)));  // WILL COM-PORT
    say(std::string("\xff\xfd\x2c", 3));                 // DO COM-PORT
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

// A listening endpoint on a free port; its address as it said it on standard error.
struct Listener {
    std::unique_ptr<hw::Endpoint> ep;
    int port = 0;
    Listener(hw::Machine& m, Uart& u) {
        std::string error;
        testing::internal::CaptureStderr();
        ep = host::make_rfc2217_listen_endpoint(m, {"", 0}, error);
        if (ep) u.connect(ep.get());
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ep) << error;
        std::string tag = "UART 3F8 is served at 127.0.0.1:";
        auto at = said.find(tag);
        EXPECT_NE(at, std::string::npos) << said;
        if (at != std::string::npos) port = std::atoi(said.c_str() + at + tag.size());
    }
};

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
