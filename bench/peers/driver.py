#!/usr/bin/env python3
"""Driver ports: all 16 ports of VANTOF16 at once, through xios-host's ptys.

Every port is wired to the loopback plug (xios-host's default). A Linux program opens all
16 links (ports/portN) at 115200 bit/s 8N1 with RTS/CTS, writes to each at the line rate
for DRIVER_SECONDS (10) and reads back what the plug returns; BENCH_RUNS (3) runs on one
xios-host. Reported: bytes lost, changed or out of order (all ports together) and the CPU of
xios-host (every thread: the machine, the system's processes) per second of traffic.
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
TARGET = "< 10% of a core, 0 lost"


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
    # What is still on its way, for as long as it keeps coming, but not for ever: a byte
    # not back DRAIN_SECONDS after the load counts as lost.
    last, seen = time.monotonic(), sum(map(len, got))
    stop_at = last + DRAIN_S
    while (any(len(got[k]) < sent[k] for k in range(16)) and time.monotonic() - last < 3 and
           time.monotonic() < stop_at):
        r, _, _ = select.select(fds, [], [], 0.05)
        read_all(r)
        if sum(map(len, got)) != seen:
            last, seen = time.monotonic(), sum(map(len, got))
    after = pl.cpu_and_switches(pid)
    lost = sum(sent[k] - sum(1 for a, b in zip(streams[k][:sent[k]], got[k]) if a == b)
               for k in range(16))
    rate = sum(sent) / 16 / secs
    cpu = None if before is None or after is None else 100 * (after[0] - before[0]) / secs
    late = sum(max(0, sent[k] - len(got[k])) for k in range(16))
    return lost, cpu, rate, late


if not (xios and driver) or b"--ports-dir" not in usage:
    print("  not available yet", flush=True)
    pl.record("driver: 16 ports at 115200, CPU % of a core", "not available yet", "-", "-",
              TARGET, None)
else:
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
        lost, cpu, rate = [], [], []
        for run in range(pl.RUNS):
            r = one_run(p.pid, fds)
            print("  run %d: lost or changed %d (of them not back in %g s: %d), xios-host CPU "
                  "%.2f%%, %.0f B/s a port" % (run + 1, r[0], DRAIN_S, r[3], r[1] or 0, r[2]),
                  flush=True)
            lost.append(r[0])
            cpu.append(r[1])
            rate.append(r[2])
        pl.record("driver: 16 ports at 115200, CPU % of a core", pl.fmt(cpu, 2), "-", "-",
                  TARGET, pl.median(cpu) < 10 and pl.median(lost) == 0)
        pl.record("driver: 16 ports at 115200, bytes lost", pl.fmt(lost, 0), "-", "-", "0",
                  pl.median(lost) == 0)
        pl.record("driver: line rate kept per port, B/s", pl.fmt(rate, 0), "-", "-",
                  "11520", None)
    except (RuntimeError, OSError) as e:
        pl.note("driver ports: %s" % e)
    finally:
        for fd in fds:
            os.close(fd)
        p.terminate()
        p.wait()
        subprocess.run(["rm", "-rf", work])
