// Events that fell due while the host thread was held up elsewhere: the interrupts they
// raise are served between them, so a receive handler keeps up as it would have on time.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "hw/comport.h"
#include "hw/endpoints/script.h"
#include "platform/pc.h"

namespace {

TEST(OverdueEvents, AStalledHostLosesNoReceivedByte) {
    hw::Machine m;  // real clock
    plat::Pc pc(m);
    auto* port = m.own(std::make_unique<hw::ComPort>(m, 0x3F8, 4));
    auto* dev = m.own(std::make_unique<hw::ScriptEndpoint>(m));
    port->uart().connect(dev);
    // 115200 8N1, FIFO on with a receive trigger of one byte, received-data interrupt.
    pc.outb(0x3FB, 0x80);
    pc.outb(0x3F8, 1);
    pc.outb(0x3F9, 0);
    pc.outb(0x3FB, 0x03);
    pc.outb(0x3FA, 0x07);
    pc.outb(0x3F9, 0x01);
    pc.outb(0x3FC, 0x08);
    std::string got;
    int overruns = 0;
    pc.setvect(0x0C, pc.code_address([&] {
        std::uint8_t lsr;
        while ((lsr = pc.inb(0x3FD)) & 0x01) got += static_cast<char>(pc.inb(0x3F8));
        if (lsr & 0x02) ++overruns;
        pc.outb(0x20, 0x20);
    }));
    pc.outb(0x21, pc.inb(0x21) & ~0x10);

    const std::string sent(40, 'x');
    dev->send_at(m.now() + 1000, sent);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got.empty() && std::chrono::steady_clock::now() < end) pc.delay(1);
    // The host is held up while the rest of the bytes keep arriving on the line.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    while (got.size() < sent.size() && std::chrono::steady_clock::now() < end) pc.delay(1);
    EXPECT_EQ(got, sent);
    EXPECT_EQ(overruns, 0);
}

}  // namespace

namespace {

// A handler that passes every byte on to a second UART, as a monitor does: after the host
// was held up, the bytes it writes go out in step with the bytes it took in, and none is
// lost in the second UART's transmit FIFO.
TEST(OverdueEvents, BytesPassedOnWhileCatchingUpAreAllSent) {
    hw::Machine m;  // real clock
    plat::Pc pc(m);
    auto* in_port = m.own(std::make_unique<hw::ComPort>(m, 0x3F8, 4));
    auto* out_port = m.own(std::make_unique<hw::ComPort>(m, 0x2F8, 3));
    auto* source = m.own(std::make_unique<hw::ScriptEndpoint>(m));
    auto* sink = m.own(std::make_unique<hw::ScriptEndpoint>(m));
    in_port->uart().connect(source);
    out_port->uart().connect(sink);
    for (std::uint16_t base : {0x3F8, 0x2F8}) {
        pc.outb(base + 3, 0x80);
        pc.outb(base + 0, 1);
        pc.outb(base + 1, 0);
        pc.outb(base + 3, 0x03);
        pc.outb(base + 2, 0x07);
    }
    pc.outb(0x3F9, 0x01);
    pc.outb(0x3FC, 0x08);
    std::size_t taken = 0;
    pc.setvect(0x0C, pc.code_address([&] {
        while (pc.inb(0x3FD) & 0x01) {
            pc.outb(0x2F8, pc.inb(0x3F8));
            ++taken;
        }
        pc.outb(0x20, 0x20);
    }));
    pc.outb(0x21, pc.inb(0x21) & ~0x10);

    std::string sent;
    for (int i = 0; i < 60; ++i) sent += static_cast<char>('A' + i % 26);
    source->send_at(m.now() + 1000, sent);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (taken == 0 && std::chrono::steady_clock::now() < end) pc.delay(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the host is held up
    while (sink->received_bytes().size() < sent.size() && std::chrono::steady_clock::now() < end)
        pc.delay(1);
    EXPECT_EQ(sink->received_bytes(), sent);
}

}  // namespace
