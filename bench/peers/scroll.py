#!/usr/bin/env python3
"""Capture-file scroll: the file viewer's step near the end of a 64 MiB capture file.

The figure is lt_bench's (BM_FileViewerPageStepNearTheEnd); bench/run.sh hands over the
JSON of its full lt_bench run in $LT_BENCH_JSON, else lt_bench runs that one benchmark here.
"""

import json
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib as pl  # noqa: E402

pl.header("capture-file scroll")
lt_bench = os.path.join(os.path.dirname(pl.BIN), "bench", "lt_bench")
doc = None
path = os.environ.get("LT_BENCH_JSON")
try:
    if path and os.path.exists(path):
        with open(path) as f:
            doc = json.load(f)
    elif os.access(lt_bench, os.X_OK):
        out = subprocess.run([lt_bench, "--benchmark_filter=FileViewer",
                              "--benchmark_format=json"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True).stdout
        doc = json.loads(out)
except (OSError, ValueError):
    doc = None
steps = [b.get("ms_per_step_near_end") for b in (doc or {}).get("benchmarks", [])
         if "FileViewer" in b.get("name", "") and "ms_per_step_near_end" in b]
if not steps:
    pl.record("file viewer: step near the end of 64 MiB, ms", "not measured", "-", "-",
              "< 20 ms", None)
    pl.note("capture-file scroll: no FileViewer figure from lt_bench")
else:
    print("  %s ms a step" % pl.fmt(steps, 3), flush=True)
    pl.record("file viewer: step near the end of 64 MiB, ms", pl.fmt(steps, 3), "-", "-",
              "< 20 ms", pl.median(steps) < 20)
