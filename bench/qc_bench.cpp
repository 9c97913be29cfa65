// A clean boardqc-422x8 run (32 tests, 768 test bytes) on a virtual clock: the wall time of
// one whole program run, from the start-up screen to the summary.
#include <benchmark/benchmark.h>

#include "boardqc/boardqc.h"
#include "boardqc/qc_machine.h"
#include "host/devices.h"
#include "testing/harness.h"

namespace {

void BM_QcCleanRun422x8(benchmark::State& state) {
    std::int64_t machine_us = 0;
    for (auto _ : state) {
        testing_support::Harness h;
        std::string error;
        if (!host::build_qc_board(h.machine(), boardqc::qc_layout(boardqc::profile_422x8),
                                  boardqc::plug_for(boardqc::profile_422x8), {}, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        h.keys("x");
        int status = h.run([](plat::Pc& pc) { boardqc::qc_main(pc, boardqc::profile_422x8); });
        benchmark::DoNotOptimize(status);
        machine_us = h.machine().now();
    }
    state.counters["machine_s"] = static_cast<double>(machine_us) / 1e6;
}
BENCHMARK(BM_QcCleanRun422x8)->Unit(benchmark::kMillisecond);

}  // namespace
