// The built-in Modbus RTU master and slave in virtual time: what they say, byte for byte,
// in the UART's format, and the silence of 3.5 characters they keep between frames.
#include <gtest/gtest.h>

#include <vector>

#include "hw/endpoints/demo.h"
#include "modbus/rtu.h"
#include "tests/host/endpoint_helpers.h"

namespace {

using endpoint_test::program_uart;
using endpoint_test::run_until;
using endpoint_test::virtual_clock;
using hw::Uart;

// Every byte on the line with the time its stop bit ended, split into frames where the
// line fell silent for more than two character times.
struct WireLog : hw::UartTap {
    struct Frame {
        bool to_device;  // sent by the UART, else from the device
        modbus::Bytes bytes;
        hw::Micros start = 0, end = 0;  // first start bit, last stop bit
    };
    std::vector<Frame> frames;
    hw::Micros frame_time = 0;

    void add(bool to_device, std::uint8_t b, hw::Micros end) {
        if (frames.empty() || frames.back().to_device != to_device ||
            end - frame_time - frames.back().end > 2 * frame_time)
            frames.push_back({to_device, {}, end - frame_time, end});
        frames.back().bytes.push_back(b);
        frames.back().end = end;
    }
    void sent(Uart&, std::uint8_t b, hw::Micros end, hw::Micros frame) override {
        frame_time = frame;
        add(true, b, end);
    }
    void received(Uart& u, std::uint8_t b, std::uint8_t, bool, hw::Micros end) override {
        frame_time = u.format().frame_us();
        add(false, b, end);
    }
    void lines(Uart&) override {}
    void format(Uart&) override {}
    void break_sent(Uart&, bool) override {}
};

void send(hw::Machine& m, Uart& u, const modbus::Bytes& bytes, std::string& rx) {
    endpoint_test::send_bytes(m, u, std::string(bytes.begin(), bytes.end()), rx);
}

modbus::Bytes bytes_of(const std::string& s) {
    return modbus::Bytes(s.begin(), s.end());
}

struct SlaveCase {
    const char* what;
    std::uint16_t divisor;
    std::uint8_t lcr;
    modbus::Bytes request;
    modbus::Bytes answer;  // empty: none
};

TEST(DemoModbusSlave, AnswersInTheUartsFormatAfterTheFrameGap) {
    auto frame = [](std::uint8_t unit, std::uint8_t fn, modbus::Bytes data) {
        return modbus::encode(modbus::Frame{unit, fn, std::move(data)});
    };
    modbus::Bytes ten_zeros(21, 0);
    ten_zeros[0] = 20;
    modbus::Bytes bad_crc = modbus::encode(modbus::Request{1, 3, 0, 1, {}});
    bad_crc.back() ^= 0x40;
    const SlaveCase cases[] = {
        {"read 0-9 at 9600 8E1", 12, 0x1B, modbus::encode(modbus::Request{1, 3, 0, 10, {}}),
         frame(1, 3, ten_zeros)},
        {"write one at 19200 8N1", 6, 0x03, modbus::encode(modbus::Request{1, 6, 99, 1, {5}}),
         frame(1, 6, {0, 99, 0, 5})},
        {"write two at 115200 8N1", 1, 0x03, modbus::encode(modbus::Request{1, 16, 10, 2, {1, 2}}),
         frame(1, 16, {0, 10, 0, 2})},
        {"read past the end at 2400 8O2", 48, 0x0F,
         modbus::encode(modbus::Request{1, 3, 95, 10, {}}), frame(1, 0x83, {2})},
        {"another unit", 12, 0x03, modbus::encode(modbus::Request{7, 3, 0, 1, {}}), {}},
        {"a bad CRC", 12, 0x03, bad_crc, {}},
    };
    for (const SlaveCase& c : cases) {
        SCOPED_TRACE(c.what);
        hw::Machine m(virtual_clock());
        Uart u(m, 0x2F8);
        auto slave = hw::make_demo_modbus_slave(m);
        u.connect(slave.get());
        WireLog log;
        u.set_tap(&log);
        program_uart(u, c.divisor, c.lcr);
        std::string rx;
        send(m, u, c.request, rx);
        run_until(m, u, m.now() + hw::kSecond, rx);
        u.set_tap(nullptr);
        EXPECT_EQ(bytes_of(rx), c.answer);
        if (c.answer.empty()) continue;
        ASSERT_EQ(log.frames.size(), 2u);
        const hw::LineFormat f = u.format();
        const hw::Micros gap = f.bit_rate() > 19200 ? 1750 : 7 * f.frame_us() / 2;
        const hw::Micros silence = log.frames[1].start - log.frames[0].end;
        EXPECT_GE(silence, gap - 2);
        EXPECT_LE(silence, gap + f.frame_us() + 2);
        // (times of whole microseconds: each frame may be a microsecond short)
        EXPECT_NEAR(static_cast<double>(log.frames[1].end - log.frames[1].start),
                    static_cast<double>(c.answer.size() * f.frame_us()),
                    static_cast<double>(c.answer.size()))
            << "the answer goes out in one piece";
    }
}

// A request with a silence inside it: up to 1.5 character times (750 us above 19200 bit/s)
// it is one frame and answered; longer, the frame is discarded whole. The next request that
// comes whole is answered.
TEST(DemoModbusSlave, AFrameWithASilenceOfMoreThanOneAndAHalfCharactersIsDiscarded) {
    const struct {
        const char* what;
        std::uint16_t divisor;
        double pause_chars;  // the silence after the request's third byte
        hw::Micros pause_us;
        bool answered;
    } cases[] = {
        {"9600, one character", 12, 1.0, 0, true},
        {"9600, two and a half characters", 12, 2.5, 0, false},
        {"115200, 600 us", 1, 0, 600, true},
        {"115200, 1000 us", 1, 0, 1000, false},
    };
    const modbus::Bytes request = modbus::encode(modbus::Request{1, 6, 7, 1, {42}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hw::Machine m(virtual_clock());
        Uart u(m, 0x2F8);
        auto slave = hw::make_demo_modbus_slave(m);
        u.connect(slave.get());
        program_uart(u, c.divisor, 0x03);
        const hw::Micros pause =
            c.pause_us + static_cast<hw::Micros>(c.pause_chars * u.format().frame_us());
        std::string rx;
        send(m, u, modbus::Bytes(request.begin(), request.begin() + 3), rx);
        while (!(u.read(Uart::kLsr) & Uart::kTemt)) run_until(m, u, m.now() + 1, rx);
        run_until(m, u, m.now() + pause, rx);
        send(m, u, modbus::Bytes(request.begin() + 3, request.end()), rx);
        run_until(m, u, m.now() + hw::kSecond, rx);
        EXPECT_EQ(bytes_of(rx), c.answered ? request : modbus::Bytes{});
        rx.clear();
        send(m, u, request, rx);
        run_until(m, u, m.now() + hw::kSecond, rx);
        EXPECT_EQ(bytes_of(rx), request) << "a whole request after it is answered";
    }
}

// The master asks; the test answers as a slave would, from a bank of registers, once the
// line has been silent for 3.5 characters.
TEST(DemoModbusMaster, ReadsTenRegistersOnceASecondThenWritesACounter) {
    for (bool answer : {true, false}) {
        SCOPED_TRACE(answer ? "answered" : "unanswered");
        hw::Machine m(virtual_clock());
        Uart u(m, 0x3F8);
        auto master = hw::make_demo_modbus_master(m);
        u.connect(master.get());
        WireLog log;
        u.set_tap(&log);
        program_uart(u, 12, 0x1B);  // 9600 8E1
        const hw::Micros ch = u.format().frame_us();
        std::vector<std::uint16_t> regs(100, 0);
        std::string rx;
        hw::Micros last_byte = 0;
        std::size_t taken = 0;
        while (m.now() < 3500 * hw::kMillisecond) {
            std::size_t before = rx.size();
            run_until(m, u, m.now() + 100, rx);
            if (rx.size() != before) last_byte = m.now();
            if (rx.size() > taken && m.now() - last_byte >= 7 * ch / 2) {
                modbus::Bytes req = bytes_of(rx.substr(taken));
                taken = rx.size();
                auto reply = modbus::serve(1, regs, req.data(), req.size());
                ASSERT_TRUE(reply) << "a request the slave does not take";
                if (answer) send(m, u, *reply, rx);
            }
        }
        u.set_tap(nullptr);

        std::vector<modbus::Bytes> requests;
        std::vector<hw::Micros> starts;
        for (const auto& f : log.frames)
            if (!f.to_device) requests.push_back(f.bytes), starts.push_back(f.start);
        const modbus::Bytes read = modbus::encode(modbus::Request{1, 3, 0, 10, {}});
        std::vector<modbus::Bytes> want;
        for (std::uint16_t n = 1; n <= 3; ++n) {
            want.push_back(read);
            want.push_back(modbus::encode(modbus::Request{1, 6, 0, 1, {n}}));
        }
        EXPECT_EQ(requests, want);
        EXPECT_EQ(regs[0], 3);
        ASSERT_EQ(starts.size(), 6u);
        for (std::size_t i = 2; i < starts.size(); i += 2) {
            EXPECT_NEAR(static_cast<double>(starts[i] - starts[i - 2]), 1e6, 1000.0)
                << "once a second";
        }
        // Each frame starts 3.5 characters or more after the last one on the line ended.
        for (std::size_t i = 1; i < log.frames.size(); ++i)
            EXPECT_GE(log.frames[i].start - log.frames[i - 1].end, 7 * ch / 2 - 2) << "frame " << i;
    }
}

}  // namespace
