// Monitor mode with both ports receiving at 115200 bit/s (divisor 1, 8N1) in virtual time,
// capture files on: what arrives, what is shown and written, what the ring lost, and the
// foreground's CPU time per byte, without a screen and with the terminal renderer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "host/epoll_wait.h"
#include "host/host_endpoints.h"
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
    linetap::take_blocks(lt);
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
        linetap::take_blocks(lt);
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

// One byte's trip on the real clock: written into the pty of DTE1, relayed by monitor mode,
// read from the pty of DTE2/DCE2. The trip is at least two character times (received whole
// on port 1, then sent whole on port 2); what it takes beyond one character time is what
// the relay adds. Argument: the rate index (14 = 9600, 18 = 115200).
void BM_MonitorRelayTripThroughPtys(benchmark::State& state) {
    char tmpl[] = "/tmp/lt-relay-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    hw::Machine m{{}, std::make_unique<host::EpollWait>()};  // real clock
    plat::Pc pc(m);
    const std::uint16_t bases[2] = {0x3F8, 0x2F8};
    const int irqs[2] = {4, 3};
    const std::string links[2] = {dir + "/L1", dir + "/L2"};
    for (int i = 0; i < 2; ++i) {
        auto* port = m.own(std::make_unique<hw::ComPort>(m, bases[i], irqs[i]));
        std::string error;
        auto ep = host::make_pty_endpoint(m, links[i], error);
        if (!ep) {
            state.SkipWithError(error.c_str());
            return;
        }
        port->uart().connect(m.own(std::move(ep)));
    }
    linetap::Linetap lt{pc};
    linetap::take_blocks(lt);
    lt.port1_addr = 0x3F8, lt.port2_addr = 0x2F8, lt.irq1 = 4, lt.irq2 = 3;
    lt.rating = static_cast<std::int16_t>(state.range(0));
    lt.bauding = 115200.0f / static_cast<float>(linetap::baudrate[lt.rating]);
    lt.wordlength = 8, lt.stopbit = 1.0f, lt.parenable = 'N';
    lt.fyl_ok = 2;
    // The mode ends with a key the machine's own thread pushes when the pipe is written.
    int stop[2];
    if (pipe(stop) != 0) std::abort();
    m.watch(stop[0], POLLIN, [&m](short) { m.push_key('q'); });
    std::thread machine([&] { linetap::main_1(lt); });

    int dev[2];
    for (int i = 0; i < 2; ++i) {
        while ((dev[i] = open(links[i].c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        termios t{};
        tcgetattr(dev[i], &t);
        cfmakeraw(&t);
        tcsetattr(dev[i], TCSANOW, &t);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the mode has started
    const double char_us = 10.0 * 1e6 * linetap::baudrate[lt.rating] / 115200.0;
    double total_us = 0, worst_us = 0;
    for (auto _ : state) {
        char b = 'x', got = 0;
        auto t0 = std::chrono::steady_clock::now();
        if (write(dev[0], &b, 1) != 1) std::abort();
        pollfd p{dev[1], POLLIN, 0};
        while (read(dev[1], &got, 1) != 1) poll(&p, 1, 1000);
        const double us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count();
        state.SetIterationTime(us * 1e-6);
        total_us += us;
        worst_us = std::max(worst_us, us);
    }
    if (write(stop[1], "q", 1) != 1) std::abort();
    machine.join();
    for (int fd : {dev[0], dev[1], stop[0], stop[1]}) close(fd);
    std::system(("rm -rf " + dir).c_str());

    const double mean = total_us / static_cast<double>(state.iterations());
    state.counters["char_time_us"] = char_us;
    state.counters["trip_us"] = mean;
    state.counters["worst_trip_us"] = worst_us;
    state.counters["added_by_relay_in_chars"] = (mean - char_us) / char_us;
}
BENCHMARK(BM_MonitorRelayTripThroughPtys)
    ->ArgName("rating")
    ->Arg(14)
    ->Arg(18)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
