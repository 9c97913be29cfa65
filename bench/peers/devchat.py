#!/usr/bin/env python3
"""devchat pass-through beside picocom (and tio where it fits).

1 MiB from the far end of a pty through the program to a redirected output file (picocom:
its --logfile), and to a terminal (another pty); throughput, CPU time and what arrived. Then
keystroke-to-device latency, and the CPU cost of PACED_SECONDS (10) at 115200 bit/s.
"""

import fcntl
import os
import select
import subprocess
import struct
import sys
import tempfile
import termios
import time

sys.dont_write_bytecode = True  # no __pycache__ in the tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib as pl  # noqa: E402

paced = float(os.environ.get("PACED_SECONDS", "10"))
pl.header("devchat pass-through, %d runs" % pl.RUNS)
pl.ensure_pkg("picocom")

MiB = 1 << 20
data = (b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.,;\n" *
        (MiB // 64 + 1))[:MiB]
devchat = pl.ours("devchat")
tools = (["devchat"] if devchat else []) + (["picocom"] if pl.have("picocom") else [])


def start(tool, devname, out_path=None):
    """The tool on a device pty, its keyboard (and terminal output) on another pty."""
    tm, ts, _ = pl.raw_pty()
    if tool == "devchat":
        argv, out = [devchat, devname], (open(out_path, "wb") if out_path else ts)
    else:
        argv = ["picocom", "-q", "--noreset", "--nolock"]
        argv += (["--logfile", out_path] if out_path else []) + [devname]
        out = ts
    p = subprocess.Popen(argv, stdin=ts, stdout=out, stderr=subprocess.DEVNULL, close_fds=True)
    if out is not ts:
        out.close()
    return p, tm, ts


def stop(tool, p, tm):
    os.write(tm, b"\x1a" if tool == "devchat" else b"\x01\x18")
    end = time.monotonic() + 10
    while time.monotonic() < end:
        pid, status, ru = os.wait4(p.pid, os.WNOHANG)
        if pid:
            p.returncode = status
            return ru
        drain(tm, [])
        time.sleep(0.005)
    p.kill()
    return os.wait4(p.pid, 0)[2]


def drain(fd, sink):
    try:
        while True:
            b = os.read(fd, 65536)
            if not b:
                break
            sink.append(len(b))
    except (BlockingIOError, OSError):
        pass


def unread(fd):
    """Bytes waiting on the device side of a pty, not yet read by the program."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def settle(tm, secs=0.3):
    end = time.monotonic() + secs
    while time.monotonic() < end:
        select.select([tm], [], [], 0.05)
        drain(tm, [])


def payload(tool, text):
    """What of the 1 MiB a file holds: devchat's banner off, its CR LF back to LF."""
    if tool == "devchat":
        text = text.split(b"\r\n", 3)[-1].replace(b"\r\n", b"\n")
    return text


def throughput(tool, to_file):
    """(MB/s, CPU ms, bytes missing or changed)."""
    dm, ds, dname = pl.raw_pty()
    out_path = tempfile.mktemp(prefix="lt-bench-") if to_file else None
    p, tm, ts = start(tool, dname, out_path)
    settle(tm)
    # devchat stores LF as CR LF; its output file is written in blocks, the rest at the end
    want = MiB + (data.count(b"\n") if tool == "devchat" else 0)
    shown, seen = 0, []
    t0 = time.perf_counter()
    sent = 0
    last_move, last_shown = time.monotonic(), -1
    while True:
        w = [dm] if sent < MiB else []
        _, w, _ = select.select([tm], w, [], 0.05)
        if w:
            try:
                sent += os.write(dm, data[sent:sent + 65536])
            except BlockingIOError:
                pass
        drain(tm, seen)
        shown = os.path.getsize(out_path) if to_file and os.path.exists(out_path) else sum(seen)
        if shown != last_shown:
            last_move, last_shown = time.monotonic(), shown
        # all read from the device (its input queue empty) and nearly all out: what is left
        # sits in the program's output buffer and comes when it ends
        if sent >= MiB and unread(ds) == 0 and shown >= want - (65536 if to_file else 0):
            break
        if time.monotonic() - last_move > 5:
            break
    ru = stop(tool, p, tm)
    dt = time.perf_counter() - t0
    missing = None
    if to_file:
        got = payload(tool, open(out_path, "rb").read()) if os.path.exists(out_path) else b""
        missing = sum(1 for x, y in zip(got, data) if x != y) + abs(MiB - len(got))
        os.unlink(out_path)
    for fd in (dm, ds, tm, ts):
        os.close(fd)
    return MiB / dt / 1e6, (ru.ru_utime + ru.ru_stime) * 1000, missing


def latency(tool, n=1000):
    dm, ds, dname = pl.raw_pty()
    out_path = tempfile.mktemp(prefix="lt-bench-")
    p, tm, ts = start(tool, dname, out_path)
    settle(tm)
    times = []
    for _ in range(n):
        t0 = time.perf_counter()
        os.write(tm, b"k")
        got = []
        end = time.monotonic() + 2
        while not got and time.monotonic() < end:
            select.select([dm], [], [], 0.5)
            drain(dm, got)
        if got:
            times.append((time.perf_counter() - t0) * 1e6)
    stop(tool, p, tm)
    for fd in (dm, ds, tm, ts):
        os.close(fd)
    if os.path.exists(out_path):
        os.unlink(out_path)
    times.sort()
    return (times[len(times) // 2], times[int(len(times) * 0.99)]) if times else (None, None)


def paced_cpu(tool, secs):
    dm, ds, dname = pl.raw_pty()
    out_path = tempfile.mktemp(prefix="lt-bench-")
    p, tm, ts = start(tool, dname, out_path)
    settle(tm)
    t0 = time.monotonic()
    sent = 0
    while True:
        now = time.monotonic() - t0
        if now >= secs:
            break
        due = int(now * pl.LINE_BYTES_PER_S)
        if due > sent:
            off = sent % MiB
            sent += os.write(dm, data[off:off + min(due - sent, MiB - off)])
        drain(tm, [])
        time.sleep(0.002)
    before = time.monotonic()
    ru = stop(tool, p, tm)
    for fd in (dm, ds, tm, ts):
        os.close(fd)
    os.unlink(out_path)
    return (ru.ru_utime + ru.ru_stime) / (secs + time.monotonic() - before) * 100


if "devchat" not in tools:
    pl.note("devchat pass-through: devchat not built")
else:
    res = {t: {"file": [], "term": [], "lat": []} for t in tools}
    for _ in range(pl.RUNS):
        for t in tools:
            res[t]["file"].append(throughput(t, True))
            res[t]["term"].append(throughput(t, False))
    for t in tools:
        res[t]["lat"] = latency(t)
        res[t]["paced"] = paced_cpu(t, paced) if paced > 0 else None
    for t in tools:
        f, m = res[t]["file"], res[t]["term"]
        print("  %-8s file %s MB/s, %s CPU ms, missing %s; terminal %s MB/s, %s CPU ms; "
              "key p50/p99 %s/%s us; paced CPU %s%%"
              % (t, pl.fmt([r[0] for r in f], 2), pl.fmt([r[1] for r in f], 0),
                 pl.fmt([r[2] for r in f], 0), pl.fmt([r[0] for r in m], 2),
                 pl.fmt([r[1] for r in m], 0), pl.fmt(res[t]["lat"][0], 0),
                 pl.fmt(res[t]["lat"][1], 0), pl.fmt(res[t]["paced"], 2)), flush=True)

    ours_r, peer_r = res["devchat"], res.get("picocom")

    def col(r, key, i):
        return [x[i] for x in r[key]] if r else None

    def cmp(label, key, i, digits, target, better_high):
        a, b = col(ours_r, key, i), col(peer_r, key, i)
        met = None
        if b and target != "-":
            met = pl.median(a) >= pl.median(b) if better_high else pl.median(a) <= pl.median(b)
        pl.record(label, pl.fmt(a, digits), pl.fmt(b, digits), pl.ratio(a, b), target, met)

    cmp("devchat: 1 MiB to a file, MB/s", "file", 0, 2, ">= picocom --logfile", True)
    cmp("devchat: 1 MiB to a file, CPU ms", "file", 1, 0, "-", False)
    a = col(ours_r, "file", 2)
    pl.record("devchat: 1 MiB to a file, bytes missing", pl.fmt(a, 0),
              pl.fmt(col(peer_r, "file", 2), 0), "-", "0", pl.median(a) == 0)
    cmp("devchat: 1 MiB to a terminal, MB/s", "term", 0, 2, ">= picocom", True)
    if paced > 0:
        a, b = ours_r["paced"], peer_r["paced"] if peer_r else None
        pl.record("devchat: 115200 bit/s paced, CPU %", pl.fmt(a, 2), pl.fmt(b, 2),
                  pl.ratio(a, b), "<= picocom", None if b is None else a <= b)
    a, b = ours_r["lat"][1], peer_r["lat"][1] if peer_r else None
    pl.record("devchat: key to device p99, us", pl.fmt(a, 0), pl.fmt(b, 0), pl.ratio(a, b),
              "<= picocom", None if b is None or a is None else a <= b)
    pl.note("devchat: the CPU ms of a 1 MiB run include start-up; picocom's file run also "
            "draws to its terminal (a pty nobody shows)")
