#!/usr/bin/env bash
# `make bench`: the micro-benchmarks, then the peer comparisons under bench/peers/, then one
# table of every figure beside its peer and target. Nothing here fails on a slow machine:
# the figures are reported, not asserted. Shorter runs for a quick look, e.g.
#   BENCH_RUNS=1 IDLE_SECONDS=2 LOAD_SECONDS=5 PACED_SECONDS=2 bash bench/run.sh build
set -uo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
. bench/peers/lib.sh
out="$build/bench"
mkdir -p "$out"
results="$out/peers.tsv"
: >"$results"
export LT_BIN="$build/bin" LT_RESULTS="$results"
start=$SECONDS

ensure_pkg tmux picocom tio socat hyperfine
if [ -x "$build/bench/lt_bench" ]; then
    "$build/bench/lt_bench" --benchmark_min_time=0.2 \
        --benchmark_out="$out/lt_bench.json" --benchmark_out_format=json
    export LT_BENCH_JSON="$out/lt_bench.json"
fi
for script in idle monitor rate devchat driver qc scroll modbus; do
    python3 "bench/peers/$script.py" || echo "(bench/peers/$script.py did not finish)"
done
for script in bench/peers/*.sh; do  # any shell measurement added beside them
    [ "$script" = bench/peers/lib.sh ] && continue
    [ -e "$script" ] || continue
    bash "$script" || echo "($script did not finish)"
done

python3 - "$results" "$out/peers.md" "$((SECONDS - start))" <<'PY'
import os, subprocess, sys, time

rows, notes = [], []
for line in open(sys.argv[1]):
    cells = line.rstrip("\n").split("\t")
    (notes if cells[0] == "#" else rows).append(cells[1] if cells[0] == "#" else cells)
head = ["measurement", "ours", "peer", "ratio", "target", "met"]
widths = [max(len(r[i]) for r in rows + [head]) for i in range(6)]
line = lambda r: "  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip()
print()
print("== benchmark table (median ±half the range of the runs; ratio = ours / peer)")
print(line(head))
print(line(["-" * w for w in widths]))
for r in rows:
    print(line(r))
for n in notes:
    print("  * " + n)
met = sum(r[5] == "yes" for r in rows)
missed = sum(r[5] == "NO" for r in rows)
print("%d targets met, %d not met; %s s in all" % (met, missed, sys.argv[3]))
cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
with open(sys.argv[2], "w") as f:
    f.write("Run of %s on %s, nproc %d\n\n" % (time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
            cpu, len(os.sched_getaffinity(0))))
    f.write("| " + " | ".join(head) + " |\n|" + "---|" * 6 + "\n")
    for r in rows:
        f.write("| " + " | ".join(c.replace("|", "/") for c in r) + " |\n")
    f.write("\n" + "".join("- %s\n" % n for n in notes))
print("(markdown copy: %s)" % sys.argv[2])
PY
