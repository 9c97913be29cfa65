// The host serial-device endpoint, on the slave side of a pty standing in for a device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "endpoint_helpers.h"
#include "host/epoll_wait.h"
#include "host/host_endpoints.h"
#include "host/tty_termios.h"

namespace {

using endpoint_test::program_uart;
using hw::Uart;

// A pty pair: the test holds the master; the endpoint opens the slave by its path.
struct FakeDevice {
    int master = -1;
    int slave = -1;  // a second look at the device, as another program sees its settings
    std::string path;
    FakeDevice() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        grantpt(master);
        unlockpt(master);
        path = ptsname(master);
        slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
    ~FakeDevice() {
        close(slave);
        close(master);
    }
    termios settings() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }
};

// Opens the device and plugs it into `u`.
std::unique_ptr<hw::Endpoint> open_device(hw::Machine& m, Uart& u, const std::string& path,
                                          std::string* said = nullptr) {
    std::string error;
    testing::internal::CaptureStderr();
    auto ep = host::make_tty_endpoint(m, path, error);
    if (ep) u.connect(ep.get());
    std::string out = testing::internal::GetCapturedStderr();
    if (said) *said = out;
    EXPECT_TRUE(ep) << error;
    return ep;
}

struct FormatCase {
    std::uint16_t divisor;
    std::uint8_t lcr;
    unsigned speed;
    speed_t classic;  // 0: a custom rate
    tcflag_t size, parity;
    bool two_stop;
};

TEST(TtyEndpoint, DivisorAndLineControlBecomeTheDevicesSpeedAndFormat) {
    const FormatCase cases[] = {
        {12, 0x03, 9600, B9600, CS8, 0, false},
        {48, 0x1A, 2400, B2400, CS7, PARENB, false},                     // 7E1
        {96, 0x0F, 1200, B1200, CS8, PARENB | PARODD, true},             // 8O2
        {3, 0x2B, 38400, B38400, CS8, PARENB | PARODD | CMSPAR, false},  // mark parity
        {3, 0x3B, 38400, B38400, CS8, PARENB | CMSPAR, false},           // space parity
        {1047, 0x04, 110, B110, CS5, 0, true},                           // 1.5 stop bits as 2
        {857, 0x02, 134, B134, CS7, 0, false},                           // 134.4 is the 134.5 rate
        {1, 0x03, 115200, B115200, CS8, 0, false},
        {7, 0x03, 16457, 0, CS8, 0, false},  // no classic rate: a custom one
        {160, 0x01, 720, 0, CS6, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("divisor " + std::to_string(c.divisor) + " lcr " + std::to_string(c.lcr));
        FakeDevice dev;
        hw::Machine m{{}, std::make_unique<host::EpollWait>()};
        Uart u(m, 0x3F8);
        auto ep = open_device(m, u, dev.path);
        ASSERT_TRUE(ep);
        program_uart(u, c.divisor, c.lcr);

        termios t = dev.settings();
        EXPECT_EQ(host::tty_speed(dev.slave), c.speed);
        if (c.classic) {
            EXPECT_EQ(t.c_cflag & CBAUD, c.classic);
        }
        tcflag_t format = c.size | c.parity | (c.two_stop ? CSTOPB : 0);
        EXPECT_EQ(host::tty_format_flags(u.format()), format);
        // A pty keeps 8 data bits and no parity whatever it is told; the rest sticks.
        const tcflag_t kept = PARODD | CMSPAR | CSTOPB;
        EXPECT_EQ(t.c_cflag & kept, format & kept);
        u.connect(nullptr);
    }
}

TEST(TtyEndpoint, BytesPassRawAndSettingsComeBackWhenReleased) {
    FakeDevice dev;
    termios before = dev.settings();
    ASSERT_TRUE(before.c_lflag & ICANON);
    hw::Machine m{{}, std::make_unique<host::EpollWait>()};
    Uart u(m, 0x2F8);
    std::string said;
    auto ep = open_device(m, u, dev.path, &said);
    ASSERT_TRUE(ep);
    program_uart(u, 1, 0x03);

    // Bytes a cooked terminal would change or act on: CR, Ctrl-C, Ctrl-S, DEL, 0xFF.
    const std::string in = "a\r\x03\x13\x7f\xff\n", out = "\r\n\x04\x11z";
    ASSERT_EQ(write(dev.master, in.data(), in.size()), static_cast<ssize_t>(in.size()));
    std::string got, back;
    std::size_t next = 0;
    hw::Micros deadline = m.now() + 20 * hw::kSecond;
    while ((got.size() < in.size() || back.size() < out.size()) && m.now() < deadline) {
        m.service();
        while (u.read(Uart::kLsr) & Uart::kDr) got.push_back(static_cast<char>(u.read(0)));
        if (next < out.size() && (u.read(Uart::kLsr) & Uart::kThre))
            u.write(Uart::kRbrThr, static_cast<std::uint8_t>(out[next++]));
        char buf[64];
        ssize_t n = read(dev.master, buf, sizeof buf);
        if (n > 0) back.append(buf, static_cast<std::size_t>(n));
        m.wait(hw::WaitReason::kPoll, m.now() + 2 * hw::kMillisecond);
    }
    EXPECT_EQ(got, in);
    EXPECT_EQ(back, out);

    // A pty has no modem lines: the inputs stand still, and we are told so once.
    EXPECT_EQ(u.read(Uart::kMsr) & 0xF0, Uart::kCts | Uart::kDsr | Uart::kDcd);
    EXPECT_EQ(said, std::string(program_invocation_short_name) + ": " + dev.path +
                        " cannot report modem lines; CTS, DSR and DCD of UART 2F8 stay on\n");

    u.connect(nullptr);
    ep.reset();
    termios after = dev.settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
}

TEST(TtyEndpoint, UnusablePathIsAOneLineErrorNamingIt) {
    const struct {
        const char* path;
        const char* reason;
    } cases[] = {
        {"/dev/lt-no-such-tty", "No such file or directory"},
        {"/dev/null", "not a terminal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        hw::Machine m{{}, std::make_unique<host::EpollWait>()};
        std::string error;
        EXPECT_FALSE(host::make_tty_endpoint(m, c.path, error));
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

}  // namespace
