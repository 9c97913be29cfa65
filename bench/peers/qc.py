#!/usr/bin/env python3
"""A clean boardqc-422x8 run, on the virtual clock and on the real one.

The profile waits 10 ms after each of its 768 test bytes (32 tests of 24 bytes), so a real
run cannot take less than 7.68 s; it should take no more than 5% over that. The virtual
run is timed with hyperfine when it is installed; every run's summary must show no error.
"""

import json
import os
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib as pl  # noqa: E402

WAITS_S = 32 * 24 * 0.010
qc = pl.ours("boardqc-422x8")
pl.header("QC run, %d runs each" % pl.RUNS)


def clean_run(args):
    """One run timed here: (wall seconds, whether it ended clean)."""
    t0 = time.perf_counter()
    r = subprocess.run([qc, *args], input=b"x", stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    ok = r.returncode == 0 and b"Total Test Count : 32    Total Error Count : 0" in r.stdout
    return time.perf_counter() - t0, ok


def hyperfine(args):
    """Wall seconds of each run as hyperfine measures them, or None."""
    out = tempfile.mktemp(suffix=".json")
    cmd = "echo x | %s %s >/dev/null" % (qc, " ".join(args))
    subprocess.run(["hyperfine", "--style=none", "--warmup", "1", "--runs", str(max(pl.RUNS, 10)),
                    "--export-json", out, cmd], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    try:
        with open(out) as f:
            times = json.load(f)["results"][0]["times"]
        os.unlink(out)
        return times
    except (OSError, ValueError, KeyError, IndexError):
        return None


if not qc:
    pl.note("QC run: boardqc-422x8 not built")
else:
    # The virtual run is over in milliseconds, so process start-up matters: hyperfine.
    # A real run lasts seconds: timed here, each run's summary checked.
    ok_v = clean_run(["--clock", "virtual"])[1]
    virt = hyperfine(["--clock", "virtual"]) if pl.have("hyperfine") else None
    how = "hyperfine" if virt else "python timing"
    if not virt:
        virt = [clean_run(["--clock", "virtual"])[0] for _ in range(pl.RUNS)]
    real_runs = [clean_run([]) for _ in range(pl.RUNS)]
    real = [t for t, _ in real_runs]
    ok_r = all(ok for _, ok in real_runs)
    print("  virtual %s s, real %s s (%s); clean: %s / %s"
          % (pl.fmt(virt, 3), pl.fmt(real, 3), how, ok_v, ok_r), flush=True)
    pl.record("QC 422x8 clean run, virtual clock, s", pl.fmt(virt, 3), "-", "-", "< 1 s",
              ok_v and pl.median(virt) < 1.0)
    over = [100 * (t / WAITS_S - 1) for t in real]
    pl.record("QC 422x8 clean run, real clock, s", pl.fmt(real, 3), "%.2f (waits)" % WAITS_S,
              pl.ratio(real, WAITS_S), "within 5% of the waits",
              ok_r and 0 <= pl.median(over) <= 5)
    if not (ok_v and ok_r):
        pl.note("QC run: a run did not end with 32 tests and no error")
