#!/usr/bin/env python3
"""Driver ports: all 16 ports of VANTOF16 at once, through xios-host's ptys.

Every port is wired to the loopback plug (xios-host's default). A Linux program opens all
16 links (ports/portN) at 115200 bit/s 8N1 with RTS/CTS, writes to each at the line rate
for DRIVER_SECONDS (10) and reads back what the plug returns, until it has all come or
DRAIN_SECONDS (10) more have passed; BENCH_RUNS (3) runs, each on a fresh xios-host.
Reported: bytes changed or out of order, bytes not back in time, bytes back per port and
second, and the CPU of xios-host (every thread: the machine, the system's processes) while
it moved them.
"""

import os
import select
import subprocess
import sys
import termios
import time

sys.dont_write_bytecode = True  # no __pycache__ in the tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib as pl  # noqa: E402

secs = float(os.environ.get("DRIVER_SECONDS", "10"))
DRAIN_S = float(os.environ.get("DRAIN_SECONDS", "10"))
pl.header("driver ports: 16 ports at 115200 bit/s for %g s, %d runs" % (secs, pl.RUNS))
xios, driver = pl.ours("xios-host"), pl.ours("VANTOF16")
usage = b""
if xios:
    usage = subprocess.run([xios, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=30).stdout
TARGET = "< 10%, 0 lost"


def open_port(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    t = termios.tcgetattr(fd)
    t[0] = 0  # iflag: raw
    t[1] = 0  # oflag
    t[2] = termios.CS8 | termios.CREAD | termios.CLOCAL | termios.CRTSCTS
    t[3] = 0  # lflag
    t[4] = t[5] = termios.B115200
    t[6][termios.VMIN], t[6][termios.VTIME] = 1, 0
    termios.tcsetattr(fd, termios.TCSANOW, t)
    return fd


def one_run(pid, fds):
    """Bytes lost or changed over all ports, and CPU % of xios-host."""
    n = int(secs * pl.LINE_BYTES_PER_S) + 64
    streams = [bytes((i * 7 + k + i // 251) & 0xFF for i in range(n)) for k in range(16)]
    sent = [0] * 16
    got = [bytearray() for _ in range(16)]
    by_fd = {fd: k for k, fd in enumerate(fds)}
    before = pl.cpu_and_switches(pid)
    t0 = time.monotonic()

    def read_all(ready):
        for fd in ready:
            try:
                got[by_fd[fd]] += os.read(fd, 65536)
            except (BlockingIOError, OSError):
                pass

    while True:
        now = time.monotonic() - t0
        if now >= secs:
            break
        due = min(n, int(now * pl.LINE_BYTES_PER_S))
        for k, fd in enumerate(fds):
            if due > sent[k]:
                try:
                    sent[k] += os.write(fd, streams[k][sent[k]:due])
                except BlockingIOError:
                    pass
        r, _, _ = select.select(fds, [], [], 0.005)
        read_all(r)
    # What is still on its way: everything that keeps coming, until the ports have been
    # quiet for a second (at most DRAIN_SECONDS more than the load took).
    last = time.monotonic()
    stop_at = last + DRAIN_S + secs
    while (any(len(got[k]) < sent[k] for k in range(16)) and time.monotonic() - last < 1 and
           time.monotonic() < stop_at):
        r, _, _ = select.select(fds, [], [], 0.05)
        if r:
            read_all(r)
            last = time.monotonic()
    took = last - t0
    after = pl.cpu_and_switches(pid)
    # each port's bytes come back in order: what came is compared with as much of the stream
    changed = sum(pl.unmatched(streams[k][:len(got[k])], bytes(got[k])) for k in range(16))
    late = sum(max(0, sent[k] - len(got[k])) for k in range(16))
    cpu = None if before is None or after is None else 100 * (after[0] - before[0]) / took
    return changed, late, cpu, sum(sent) / 16 / secs, sum(map(len, got)) / 16 / took


if not (xios and driver) or b"--ports-dir" not in usage:
    print("  not available yet", flush=True)
    pl.record("driver: 16 ports at 115200, CPU % of a core", "not available yet", "-", "-",
              TARGET, None)
else:
    lost, late, cpu, rate = [], [], [], []
    for run in range(pl.RUNS):
        # A fresh xios-host each run: what one run leaves on its way must not reach the next.
        work = pl.workdir()
        log = open(os.path.join(work, "xios.err"), "wb")
        p = subprocess.Popen([xios, "--ports-dir", os.path.join(work, "ports"), driver],
                             stdout=subprocess.DEVNULL, stderr=log, cwd=work)
        fds = []
        try:
            # the ports come after the driver's start-up period (200 ticks, about 11 s)
            if not pl.wait_until(lambda: b"ports offered" in open(log.name, "rb").read(), 60):
                raise RuntimeError("xios-host offered no ports")
            fds = [open_port(os.path.join(work, "ports", "port%d" % k)) for k in range(16)]
            time.sleep(0.5)  # the pumps follow the new settings
            r = one_run(p.pid, fds)
            print("  run %d: changed or out of order %d, not back in time %d, xios-host CPU "
                  "%.2f%% while busy, written %.0f B/s a port, back %.0f B/s a port"
                  % (run + 1, r[0], r[1], r[2] or 0, r[3], r[4]), flush=True)
            lost.append(r[0])
            late.append(r[1])
            cpu.append(r[2])
            rate.append(r[4])
        except (RuntimeError, OSError) as e:
            pl.note("driver ports: %s" % e)
        finally:
            for fd in fds:
                os.close(fd)
            p.terminate()
            p.wait()
            subprocess.run(["rm", "-rf", work])
    if cpu:
        pl.record("driver: 16 ports at 115200, CPU % of a core", pl.fmt(cpu, 2), "-", "-",
                  "< 10%", pl.median(cpu) < 10)
        pl.record("driver: bytes changed or out of order", pl.fmt(lost, 0), "-", "-", "0",
                  pl.median(lost) == 0)
        pl.record("driver: bytes not back %gs after the load" % DRAIN_S, pl.fmt(late, 0), "-",
                  "-", "0", pl.median(late) == 0)
        pl.record("driver: bytes back per port and second", pl.fmt(rate, 0), "-", "-",
                  "11520 (line rate)", pl.median(rate) >= 0.99 * pl.LINE_BYTES_PER_S)
