#!/usr/bin/env python3
"""Idle CPU: our programs waiting for input beside terminal programs doing the same.

Every subject is started, brought to its waiting state and then measured over the same
windows of IDLE_SECONDS (10) seconds, BENCH_RUNS (3) times: CPU time of all its threads and
its context switches (each one a wake-up). A waiting program should cost nothing at all;
xios-host keeps the PC's 18.2 Hz timer tick running for the driver, and nothing else.
"""

import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib as pl  # noqa: E402

secs = float(os.environ.get("IDLE_SECONDS", "10"))
pl.header("idle CPU, %g s a run, %d runs" % (secs, pl.RUNS))
pl.ensure_pkg("tmux", "picocom", "tio", "socat")

work = pl.workdir()
tm = pl.Tmux(work)
subjects = {}  # label -> pid
keep = []  # fds and processes that must stay open while measuring
missing = []


def quiet_device():
    m, s, path = pl.raw_pty()
    keep.extend([m, s])
    return path


try:
    linetap = pl.ours("linetap")
    if linetap:
        pid = tm.start("menu", [linetap, "--com1", "none", "--com2", "none"], cwd=work)
        if tm.shows("menu", 1, "Setup the UART"):
            subjects["linetap at the main menu"] = pid
        l1, l2 = os.path.join(work, "L1"), os.path.join(work, "L2")
        pid = tm.start("mon", [linetap, "--com1", "pty:" + l1, "--com2", "pty:" + l2], cwd=work)
        if pl.linetap_setup_115200(tm, "mon") and pl.linetap_go_monitor(tm, "mon"):
            # the two devices are attached and quiet
            keep.extend([pl.open_raw(l1), pl.open_raw(l2)])
            subjects["linetap in monitor mode"] = pid
        else:
            missing.append("linetap monitor mode (the dialogs did not come up)")
    else:
        missing.append("linetap (not built)")

    devchat = pl.ours("devchat")
    if devchat:
        subjects["devchat on a quiet pty"] = tm.start("dc", [devchat, quiet_device()], cwd=work)
    else:
        missing.append("devchat (not built)")

    xios, driver = pl.ours("xios-host"), pl.ours("VANTOF16")
    if xios and driver:
        # its ports come as ptys after the driver's start-up period (about 11 s)
        log = open(os.path.join(work, "xios.out"), "wb")
        p = subprocess.Popen([xios, "--ports-dir", os.path.join(work, "ports"), driver],
                             stdout=log, stderr=subprocess.STDOUT, cwd=work)
        keep.append(p)
        xios_pid = p.pid
    else:
        missing.append("xios-host with VANTOF16 (not built)")
        xios_pid = None

    peers = {}
    if pl.have("picocom"):
        peers["picocom on a quiet pty"] = tm.start("pc", ["picocom", "-q", "--nolock", quiet_device()])
    if pl.have("tio"):
        peers["tio on a quiet pty"] = tm.start("tio", ["tio", quiet_device()])
    if pl.have("socat"):
        a, b = os.path.join(work, "A"), os.path.join(work, "B")
        p = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b],
                             stderr=subprocess.DEVNULL)
        keep.append(p)
        pl.wait_until(lambda: os.path.exists(a) and os.path.exists(b))
        keep.extend([pl.open_raw(a), pl.open_raw(b)])
        peers["socat relaying two idle ptys"] = p.pid

    if xios_pid:
        text = lambda: open(os.path.join(work, "xios.out"), "rb").read()
        if pl.wait_until(lambda: b"ports offered" in text(), 60):
            subjects["xios-host with 16 quiet ports"] = xios_pid
        else:
            missing.append("xios-host (offered no ports)")
    time.sleep(1.0)  # past any start-up work
    everyone = {**subjects, **peers}
    runs = {label: [] for label in everyone}
    for _ in range(pl.RUNS):
        got = pl.sample_many(list(everyone.values()), secs)
        for label, pid in everyone.items():
            runs[label].append(got[pid])

    def column(label, i):
        return [r[i] for r in runs[label] if r is not None] or None

    for label in everyone:
        print("  %-40s cpu ms %-14s switches %s" % (label, pl.fmt(column(label, 0)),
                                                      pl.fmt(column(label, 1), 0)))
    best_cpu = min((pl.median(column(p, 0)) for p in peers if column(p, 0)), default=None)
    best_sw = min((pl.median(column(p, 1)) for p in peers if column(p, 1)), default=None)
    ticks = 18.2 * secs
    for label in subjects:
        cpu, sw = column(label, 0), column(label, 1)
        if cpu is None:
            pl.note("%s: the process ended before it was measured" % label)
            continue
        if label.startswith("xios-host"):
            pl.record("idle %gs: %s, CPU ms" % (secs, label), pl.fmt(cpu), pl.fmt(best_cpu),
                      pl.ratio(cpu, best_cpu), "timer tick only", None)
            pl.record("idle %gs: %s, wake-ups" % (secs, label), pl.fmt(sw, 0), pl.fmt(best_sw, 0),
                      pl.ratio(sw, best_sw), "<= %.0f (18.2 Hz tick)" % (ticks * 1.1),
                      pl.median(sw) <= ticks * 1.1)
            continue
        pl.record("idle %gs: %s, CPU ms" % (secs, label), pl.fmt(cpu), pl.fmt(best_cpu),
                  pl.ratio(cpu, best_cpu), "<= best peer (0.5 ms floor)",
                  None if best_cpu is None else pl.median(cpu) <= max(best_cpu, 0.5))
        pl.record("idle %gs: %s, wake-ups" % (secs, label), pl.fmt(sw, 0), pl.fmt(best_sw, 0),
                  pl.ratio(sw, best_sw), "<= best peer",
                  None if best_sw is None else pl.median(sw) <= best_sw)
    if peers:
        pl.note("idle peer = the best of %s (each: see the lines above)" % ", ".join(peers))
    for m in missing:
        pl.note("idle: not measured: " + m)
finally:
    tm.kill()
    for k in keep:
        if isinstance(k, int):
            os.close(k)
        else:
            k.terminate()
            k.wait()
    subprocess.run(["rm", "-rf", work])
