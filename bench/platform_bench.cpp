// The platform as a person meets it: how many console writes a program makes per second with
// the screen being presented, how many bytes a screen update sends to the terminal, and how
// much CPU a program costs while it waits for a key (getrusage of a child; reported only).
#include <benchmark/benchmark.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "host/epoll_wait.h"
#include "host/frontend.h"
#include "host/terminal_screen.h"
#include "hw/machine.h"
#include "platform/pc.h"

namespace {

// A terminal in memory: frames are rendered as for a real one and counted.
struct MemoryTerminal : hw::FrontEnd {
    explicit MemoryTerminal(host::ColourDepth depth) : screen(depth) {}
    void present(const hw::Console& console) override {
        out.clear();
        screen.render(console, out);
        bytes += out.size();
        ++frames;
    }
    host::TerminalScreen screen;
    std::string out;
    std::size_t bytes = 0, frames = 0;
};

void BM_ConsoleWritesWithPresenting(benchmark::State& state) {
    hw::Machine m{{}, std::make_unique<host::EpollWait>()};  // real clock: frames go out at most
                                                             // about 60 times a second
    MemoryTerminal term(host::ColourDepth::kTrueColour);
    m.set_front_end(&term);
    plat::Pc pc(m);
    pc.window(2, 2, 79, 23);
    int i = 0;
    for (auto _ : state) {
        pc.textcolor(i & 15);
        pc.cprintf("%6d ", ++i);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["frames"] = static_cast<double>(term.frames);
}
BENCHMARK(BM_ConsoleWritesWithPresenting);

// A live-mode screen: frame, two data windows, counters and signal indicators.
void draw_monitor(hw::Console& c) {
    c.text_background(1);
    c.text_color(15);
    c.clear_window();
    for (int row = 2; row <= 23; ++row) {
        for (int col = 1; col <= 80; ++col) {
            c.move_to(col, row);
            c.put_current(col == 1 || col == 40 || col == 41 || col == 80 ? 0xB3 : ' ');
        }
    }
    c.text_background(7);
    c.text_color(0);
    c.move_to(1, 25);
    for (char ch : std::string(
             " F1 Help  Esc End  Space Pause                                                  "))
        c.put_current(static_cast<std::uint8_t>(ch));
}

// One step of it: a data row filled in each window, the four counters, two indicators.
void monitor_step(hw::Console& c, int n) {
    c.text_background(1);
    c.text_color(14);
    for (int side = 0; side < 2; ++side) {
        c.move_to(2 + side * 40, 4 + n % 16);
        for (int k = 0; k < 38; ++k) c.put_current(static_cast<std::uint8_t>('A' + (n + k) % 26));
    }
    c.text_color(15);
    for (int k = 0; k < 4; ++k) {
        c.move_to(10 + k * 18, 22);
        std::string num = std::to_string(100000 + n * 38 + k);
        for (char ch : num) c.put_current(static_cast<std::uint8_t>(ch));
    }
    c.text_color(n % 2 ? 10 : 8);
    c.move_to(30, 21);
    c.put_current(0xDC);
    c.move_to(70, 21);
    c.put_current(0xDC);
}

void BM_BytesPerScreenUpdate(benchmark::State& state) {
    auto depth = state.range(0) ? host::ColourDepth::kTrueColour : host::ColourDepth::kStandard16;
    hw::Console c;
    host::TerminalScreen screen(depth);
    screen.resize(80, 25);
    draw_monitor(c);
    std::string out;
    screen.render(c, out);
    const double full = static_cast<double>(out.size());
    std::size_t bytes = 0;
    int n = 0;
    for (auto _ : state) {
        monitor_step(c, ++n);
        out.clear();
        screen.render(c, out);
        bytes += out.size();
    }
    state.counters["full_screen_bytes"] = full;
    state.counters["update_bytes"] = static_cast<double>(bytes) / static_cast<double>(n);
    state.SetLabel(state.range(0) ? "24-bit colour" : "16 colours");
}
BENCHMARK(BM_BytesPerScreenUpdate)->Arg(0)->Arg(1);

// A full-screen child program on a terminal (a pty), waiting ten seconds for a key that
// comes through a pipe: by getch, or by a polling loop on kbhit. Reports the child's CPU
// time as a share of a core.
void BM_IdleCpu(benchmark::State& state) {
    const bool polling = state.range(0) != 0;
    constexpr auto kIdle = std::chrono::seconds(10);
    double cpu_share = 0;
    for (auto _ : state) {
        int keys[2], master = -1, slave = -1;
        if (::pipe(keys) != 0 || ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            state.SkipWithError("pipe or pty");
            return;
        }
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(keys[0], 0);
            ::dup2(slave, 1);
            ::close(keys[1]);
            hw::Machine m{{}, std::make_unique<host::EpollWait>()};
            plat::Pc pc(m);
            auto session = host::start_front_end(m, host::ScreenUse::kFullScreen);
            pc.cprintf("waiting for a key");
            if (polling) {
                while (!pc.kbhit()) {
                }
            } else {
                pc.getch();
            }
            session->finish();
            ::_exit(0);
        }
        ::close(keys[0]);
        ::close(slave);
        auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kIdle);
        if (::write(keys[1], "k", 1) != 1) state.SkipWithError("write");
        ::close(keys[1]);
        int status = 0;
        rusage ru{};
        ::wait4(pid, &status, 0, &ru);
        ::close(master);
        double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
                     ru.ru_stime.tv_usec / 1e6;
        cpu_share = cpu / wall;
    }
    state.counters["cpu_percent_of_a_core"] = cpu_share * 100;
    state.SetLabel(polling ? "polling kbhit" : "getch");
}
BENCHMARK(BM_IdleCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
