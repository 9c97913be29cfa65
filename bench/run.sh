#!/usr/bin/env bash
# `make bench`: the micro-benchmarks, then every peer comparison script under bench/peers/.
# Nothing here fails on a slow machine: the figures are reported, not asserted.
set -uo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
if [ -x "$build/bench/lt_bench" ]; then
    "$build/bench/lt_bench" --benchmark_min_time=0.2
fi
for script in bench/peers/*.sh; do
    [ -e "$script" ] || continue
    echo "== $script"
    LT_BIN="$build/bin" bash "$script" || echo "($script did not finish)"
done
