// The capture-file viewer's scroll step near the end of a 64 MiB capture file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "linetap/view/view.h"
#include "testing/harness.h"

namespace {

constexpr long kFileSize = 64L << 20;
constexpr int kStepChars = 480;  // PgDn in format 0
// The timed steps are the last 200 queued, so the cost measured is that of scrolling deep in the
// file, not near its start.
constexpr int kMeasured = 200;   // steps timed at the end

void BM_FileViewerPageStepNearTheEnd(benchmark::State& state) {
    char tmpl[] = "/tmp/lt-viewbench-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    char cwd[4096];
    std::string old = getcwd(cwd, sizeof cwd);
    if (chdir(dir.c_str()) != 0) return;
    {
        std::FILE* f = std::fopen("big.cap", "wb");
        std::string block(1 << 20, 'a');
        for (long i = 0; i < kFileSize / (1 << 20); ++i)
            std::fwrite(block.data(), 1, block.size(), f);
        std::fclose(f);
    }
    // 67108864 / 480 gives 139810 whole steps; less 2 that is 139808, which ends 1024 bytes short
    // of the end, so the last timed step still has a full page ahead of it.
    const int steps = static_cast<int>(kFileSize / kStepChars) - 2;
    for (auto _ : state) {
        testing_support::Harness h;
        linetap::Linetap lt(h.pc());
        std::snprintf(lt.file1, sizeof lt.file1, "%-13s", "big.cap");
        lt.handler1 = static_cast<std::int16_t>(h.pc().files().open_read("big.cap"));
        lt.handler2 = -1;
        lt.type_y = 0;
        std::chrono::steady_clock::time_point t0, t1;
        // The run-up: 139608 untimed steps.
        for (int i = 0; i < steps - kMeasured; ++i) h.ext(81);
        // The clock is read from inside the key script, between two keys, so the run-up and the
        // viewer's start stay out of the interval.
        h.then([&] { t0 = std::chrono::steady_clock::now(); });
        for (int i = 0; i < kMeasured; ++i) h.ext(81);
        h.then([&] { t1 = std::chrono::steady_clock::now(); });
        std::string counter;
        // The counter is taken off the screen before Esc closes the viewer.
        h.then([&] { counter = h.text(70, 6, 10); }).key(27);
        h.run([&](plat::Pc&) { linetap::save_window(lt); });
        // The window reached the end: its counter stands at the file's last entries.
        if (std::atol(counter.c_str()) < kFileSize - 2 * kStepChars) {
            // Leaving by break, not return, still reaches the removal of the directory below.
            state.SkipWithError(("the viewer stopped at " + counter).c_str());
            break;
        }
        double per_step = std::chrono::duration<double>(t1 - t0).count() / kMeasured;
        // The time reported is the mean of one step, not of the whole iteration.
        state.SetIterationTime(per_step);
        state.counters["ms_per_step_near_end"] = per_step * 1000;
        state.counters["target_ms"] = 20;
    }
    if (chdir(old.c_str()) != 0) return;
    std::system(("rm -rf " + dir).c_str());
}
BENCHMARK(BM_FileViewerPageStepNearTheEnd)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
