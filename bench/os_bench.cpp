// What a turn costs in the system stand-in: one process handing the turn to the next (both
// coroutines on one thread, through the boot process's dispatcher), beside a hand-over
// between two host threads with a mutex and condition variable, the other way processes
// on one machine could take turns.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "hw/machine.h"
#include "os/system.h"
#include "platform/pc.h"

namespace {

void BM_ProcessTurnSwitch(benchmark::State& state) {
    hw::Machine m(hw::MachineConfig{.virtual_clock = true});
    plat::Pc pc(m);
    os::System sys(pc, m);
    bool stop = false;
    std::int64_t turns = 0;
    for (int i = 0; i < 2; ++i) {
        sys.processes().spawn([&] {
            while (!stop) {
                ++turns;
                sys.processes().pass_turn();
            }
        });
    }
    std::int64_t want = 0;
    for (auto _ : state) {
        want += 1000;
        sys.processes().block_until([&] { return turns >= want; });
    }
    stop = true;
    sys.processes().block_until([&] { return sys.processes().finished(1); });
    state.SetItemsProcessed(turns);
    state.counters["ns_per_turn"] = benchmark::Counter(
        static_cast<double>(turns), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessTurnSwitch)->Unit(benchmark::kMicrosecond);

void BM_ThreadHandOver(benchmark::State& state) {
    std::mutex mu;
    std::condition_variable cv;
    int turn = 0;  // 0: this thread, 1: the other
    bool stop = false;
    std::int64_t turns = 0;
    std::thread other([&] {
        std::unique_lock<std::mutex> lock(mu);
        for (;;) {
            cv.wait(lock, [&] { return turn == 1 || stop; });
            if (stop) return;
            turn = 0;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            std::unique_lock<std::mutex> lock(mu);
            turn = 1;
            cv.notify_all();
            cv.wait(lock, [&] { return turn == 0; });
            turns += 2;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mu);
        stop = true;
        cv.notify_all();
    }
    other.join();
    state.SetItemsProcessed(turns);
    state.counters["ns_per_turn"] = benchmark::Counter(
        static_cast<double>(turns), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ThreadHandOver)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
