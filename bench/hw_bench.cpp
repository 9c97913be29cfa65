// The emulated serial hardware: what a port read and write costs a program, and how fast
// bytes go through a UART pair joined by a null-modem cable.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "hw/endpoints/plugs.h"
#include "hw/machine.h"
#include "hw/uart.h"
#include "platform/pc.h"

namespace {

using hw::Uart;

hw::MachineConfig virtual_clock() {
    hw::MachineConfig c;
    c.virtual_clock = true;
    return c;
}

// Lets a polling loop run on instead of ending the machine when nothing can happen.
struct KeepGoing : hw::IdleHook {
    bool idle(hw::WaitReason, bool) override { return true; }
};

void BM_PortReadThroughPc(benchmark::State& state) {
    hw::Machine m(virtual_clock());
    KeepGoing hook;
    m.set_idle_hook(&hook);
    Uart u(m, 0x3F8);
    plat::Pc pc(m);
    for (auto _ : state) benchmark::DoNotOptimize(pc.inb(0x3FD));
}
BENCHMARK(BM_PortReadThroughPc);

void BM_PortWriteThroughPc(benchmark::State& state) {
    hw::Machine m(virtual_clock());
    Uart u(m, 0x3F8);
    plat::Pc pc(m);
    std::uint8_t v = 0;
    for (auto _ : state) pc.outb(0x3FF, ++v);
}
BENCHMARK(BM_PortWriteThroughPc);

// 115200 bit/s 8N1 both ways round a cable; A's FIFO topped up whenever it runs empty, B's
// drained. Reports bytes per second of machine time (the line's rate) and of wall time.
void BM_CableAtDivisorOne(benchmark::State& state) {
    constexpr int kBytes = 4096;
    double virtual_rate = 0;
    for (auto _ : state) {
        hw::Machine m(virtual_clock());
        Uart a(m, 0x3F8), b(m, 0x2F8);
        auto ends = hw::make_null_modem_cable();
        a.connect(ends.a.get());
        b.connect(ends.b.get());
        for (std::uint16_t base : {0x3F8, 0x2F8}) {
            m.out(base + Uart::kLcr, 0x80);
            m.out(base + Uart::kRbrThr, 1);
            m.out(base + Uart::kIer, 0);
            m.out(base + Uart::kLcr, 0x03);
            m.out(base + Uart::kIirFcr, 0x87);
        }
        int sent = 0, got = 0;
        hw::Micros start = m.now();
        while (got < kBytes) {
            if (sent < kBytes && (m.in(0x3FD) & Uart::kThre)) {
                for (int i = 0; i < a.chip().fifo_depth && sent < kBytes; ++i, ++sent)
                    m.out(0x3F8, 0x55);
            }
            m.wait(hw::WaitReason::kDelay, m.now() + 500);
            while (m.in(0x2FD) & Uart::kDr) {
                benchmark::DoNotOptimize(m.in(0x2F8));
                ++got;
            }
        }
        virtual_rate = kBytes * 1e6 / static_cast<double>(m.now() - start);
    }
    state.SetItemsProcessed(state.iterations() * kBytes);
    state.counters["machine_bytes_per_s"] = virtual_rate;
}
BENCHMARK(BM_CableAtDivisorOne)->Unit(benchmark::kMillisecond);

// 16 UARTs on loop plugs at 115200 bit/s 8N1, FIFOs on with trigger 8, every port sending
// and receiving for one second of machine time: a driver that waits for the next event and
// then serves each port's identification register (receive: read the FIFO empty; THRE:
// write 16 bytes). Reports the host's cost per byte (each byte sent and each received
// counts once) and the scheduler events run per byte.
void BM_SixteenUartsBothWays(benchmark::State& state) {
    constexpr int kPorts = 16;
    double ns_per_byte = 0, events_per_byte = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        hw::Machine m(virtual_clock());
        plat::Pc pc(m);
        std::vector<std::unique_ptr<Uart>> uarts;
        std::vector<std::unique_ptr<hw::Endpoint>> plugs;
        for (int i = 0; i < kPorts; ++i) {
            auto base = static_cast<std::uint16_t>(0x100 + 8 * i);
            uarts.push_back(std::make_unique<Uart>(m, base));
            plugs.push_back(hw::make_loop_plug(hw::PlugKind::kRs232));
            uarts.back()->connect(plugs.back().get());
            pc.outb(base + Uart::kLcr, 0x80);
            pc.outb(base + Uart::kRbrThr, 1);
            pc.outb(base + Uart::kIer, 0);
            pc.outb(base + Uart::kLcr, 0x03);
            pc.outb(base + Uart::kIirFcr, 0x87);
            pc.outb(base + Uart::kIer, 0x03);
        }
        std::int64_t sent = 0, got = 0;
        std::uint64_t events_before = m.scheduler().events_run();
        auto t0 = std::chrono::steady_clock::now();
        hw::Micros end = m.now() + hw::kSecond;
        while (m.now() < end) {
            for (int i = 0; i < kPorts; ++i) {
                auto base = static_cast<std::uint16_t>(0x100 + 8 * i);
                for (std::uint8_t iir = pc.inb(base + Uart::kIirFcr); !(iir & 1);
                     iir = pc.inb(base + Uart::kIirFcr)) {
                    if ((iir & 0x0F) == Uart::kIirThre) {
                        for (int k = 0; k < 16; ++k, ++sent)
                            pc.outb(base + Uart::kRbrThr, static_cast<std::uint8_t>(sent));
                    } else {
                        while (pc.inb(base + Uart::kLsr) & Uart::kDr) {
                            benchmark::DoNotOptimize(pc.inb(base + Uart::kRbrThr));
                            ++got;
                        }
                    }
                }
            }
            m.wait(hw::WaitReason::kDelay, end);
        }
        auto ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        bytes = sent + got;
        ns_per_byte = ns / static_cast<double>(bytes);
        events_per_byte = static_cast<double>(m.scheduler().events_run() - events_before) /
                          static_cast<double>(bytes);
    }
    state.SetItemsProcessed(state.iterations() * bytes);
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["ns_per_byte"] = ns_per_byte;
    state.counters["events_per_byte"] = events_per_byte;
}
BENCHMARK(BM_SixteenUartsBothWays)->Unit(benchmark::kMillisecond);

}  // namespace
