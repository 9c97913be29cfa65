// Monitor mode with both ports receiving at 115200 bit/s (divisor 1, 8N1) in virtual time,
// capture files on: what arrives, what is shown and written, what the ring lost, and the
// foreground's CPU time per byte, without a screen and with the terminal renderer.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "host/terminal_screen.h"
#include "hw/comport.h"
#include "hw/endpoints/script.h"
#include "linetap/capture/capture.h"
#include "testing/harness.h"

namespace {

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The terminal renderer as the real front end drives it, its output thrown away.
struct RenderToNowhere : hw::FrontEnd {
    host::TerminalScreen screen{host::ColourDepth::kTrueColour};
    std::string out;
    std::size_t bytes = 0;
    void present(const hw::Console& console) override {
        out.clear();
        screen.render(console, out);
        bytes += out.size();
    }
};

struct Totals {
    double received = 0, shown = 0, written = 0, lost = 0, cpu = 0;
    double rendered = 0;
};

void one_run(bool with_renderer, int bytes_per_port, Totals& t) {
    char tmpl[] = "/tmp/lt-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    char cwd[4096];
    const std::string before = getcwd(cwd, sizeof cwd) ? cwd : "/";
    if (chdir(dir.c_str()) != 0) std::abort();

    testing_support::Harness h;
    hw::Machine& m = h.machine();
    RenderToNowhere renderer;
    if (with_renderer) m.set_front_end(&renderer);
    hw::ScriptEndpoint* dte[2];
    const std::uint16_t bases[2] = {0x3F8, 0x2F8};
    const int irqs[2] = {4, 3};
    for (int i = 0; i < 2; ++i) {
        auto* port = m.own(std::make_unique<hw::ComPort>(m, bases[i], irqs[i]));
        dte[i] = m.own(std::make_unique<hw::ScriptEndpoint>(m));
        port->uart().connect(dte[i]);
    }

    linetap::Linetap lt{h.pc()};
    lt.block1.reset(lt.allocate(linetap::kBlockSize));
    lt.block2.reset(lt.allocate(linetap::kBlockSize));
    lt.block3.reset(lt.allocate(linetap::kBlockSize));
    lt.buffer_start_com1 = lt.block1.get();
    lt.buffer_start_com2 = lt.block2.get();
    lt.buffer_temp_start = lt.block3.get();
    lt.port1_addr = 0x3F8, lt.port2_addr = 0x2F8, lt.irq1 = 4, lt.irq2 = 3;
    lt.rating = 18, lt.bauding = 115200.0f, lt.wordlength = 8, lt.stopbit = 1.0f;
    lt.parenable = 'N';
    lt.type_y = 0;
    lt.handler1 = static_cast<std::int16_t>(h.pc().files().create_text("P1.CAP"));
    lt.handler2 = static_cast<std::int16_t>(h.pc().files().create_text("P2.CAP"));
    lt.fyl_ok = 1;

    // No line feeds, and a period prime to the ring's length, so a lost byte shows.
    std::string sent[2];
    for (int i = 0; i < bytes_per_port; ++i) {
        sent[0] += static_cast<char>('!' + i % 89);
        sent[1] += static_cast<char>('!' + (i * 7) % 89);
    }
    dte[0]->send_at(hw::kMillisecond, sent[0]);
    dte[1]->send_at(hw::kMillisecond, sent[1]);
    h.key('q');
    const double cpu0 = thread_cpu_seconds();
    h.run([&](plat::Pc&) { linetap::main_1(lt); });
    t.cpu += thread_cpu_seconds() - cpu0;

    t.received += static_cast<double>(lt.cnt_txd1 + lt.cnt_txd2);
    t.shown += static_cast<double>(lt.cnt_txd1 + lt.cnt_txd2 - lt.count_com1 - lt.count_com2);
    const std::string files[2] = {slurp(dir + "/P1.CAP"), slurp(dir + "/P2.CAP")};
    for (int i = 0; i < 2; ++i) {
        t.written += static_cast<double>(files[i].size());
        for (std::size_t k = 0; k < files[i].size() && k < sent[i].size(); ++k) {
            if (files[i][k] != sent[i][k]) t.lost += 1;
        }
    }
    t.rendered += static_cast<double>(renderer.bytes);

    if (chdir(before.c_str()) != 0) std::abort();
    std::system(("rm -rf " + dir).c_str());
}

void BM_MonitorBothPorts115200(benchmark::State& state) {
    const bool with_renderer = state.range(0) != 0;
    constexpr int kBytesPerPort = 11520;  // one second of the line
    Totals t;
    for (auto _ : state) one_run(with_renderer, kBytesPerPort, t);
    const double runs = static_cast<double>(state.iterations());
    const double per_byte = t.cpu / t.received;
    state.counters["received"] = t.received / runs;
    state.counters["shown"] = t.shown / runs;
    state.counters["written"] = t.written / runs;
    state.counters["overwritten"] = t.lost / runs;
    state.counters["cpu_ns_per_byte"] = per_byte * 1e9;
    state.counters["could_show_per_s"] = 1.0 / per_byte;
    state.counters["headroom_x"] = (1.0 / per_byte) / (2 * 11520.0);
    if (with_renderer) state.counters["terminal_bytes"] = t.rendered / runs;
}
BENCHMARK(BM_MonitorBothPorts115200)
    ->ArgName("renderer")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// A second of monitor mode on the real clock with nothing on either line: the share of a
// core the polling loop takes while it sleeps between polls.
void BM_MonitorIdleRealClock(benchmark::State& state) {
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        hw::MachineConfig cfg;
        cfg.virtual_clock = false;
        testing_support::Harness h(cfg);
        hw::Machine& m = h.machine();
        const std::uint16_t bases[2] = {0x3F8, 0x2F8};
        const int irqs[2] = {4, 3};
        for (int i = 0; i < 2; ++i) {
            auto* port = m.own(std::make_unique<hw::ComPort>(m, bases[i], irqs[i]));
            port->uart().connect(m.own(std::make_unique<hw::ScriptEndpoint>(m)));
        }
        linetap::Linetap lt{h.pc()};
        lt.block1.reset(lt.allocate(linetap::kBlockSize));
        lt.block2.reset(lt.allocate(linetap::kBlockSize));
        lt.block3.reset(lt.allocate(linetap::kBlockSize));
        lt.buffer_start_com1 = lt.block1.get();
        lt.buffer_start_com2 = lt.block2.get();
        lt.buffer_temp_start = lt.block3.get();
        lt.port1_addr = 0x3F8, lt.port2_addr = 0x2F8, lt.irq1 = 4, lt.irq2 = 3;
        lt.rating = 18, lt.bauding = 115200.0f, lt.wordlength = 8, lt.stopbit = 1.0f;
        lt.fyl_ok = 2;
        m.after(hw::kSecond, [&m] { m.push_key('q'); });
        const double cpu0 = thread_cpu_seconds();
        const hw::Micros t0 = m.now();
        h.run([&](plat::Pc&) { linetap::main_1(lt); });
        cpu += thread_cpu_seconds() - cpu0;
        wall += static_cast<double>(m.now() - t0) * 1e-6;
    }
    state.counters["cpu_percent_of_a_core"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_MonitorIdleRealClock)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
