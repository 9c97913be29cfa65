#!/usr/bin/env python3
"""Driver ports: VANTOF16's ports through xios-host's ptys, at 115200 bit/s 8N1 with RTS/CTS.

- Full duplex: N ports (1, 4, 8 and 16), each wired to a pty far end (--port K=pty:LINK);
  each port's link and its far end both write an independent stream at 97% of the line
  rate for DUPLEX_SECONDS (60; SCALE_SECONDS, 20, for 1, 4 and 8 ports) and read what the
  other sends, until it has all come or DRAIN_SECONDS (10) more have passed. Reported: bytes
  lost, changed or reordered, the share of what was offered each direction carried (the
  slowest direction of any port), and xios-host's CPU while it ran.
- Receiving only: 16 far ends write at 97%, the links only read (RX_SECONDS, 20).
- Idle: 16 ports offered, nobody opens them (IDLE_PORT_SECONDS, 10): CPU and wake-ups.
- Round trip: one byte at a time through port 0 on the loop plug (ROUND_TRIPS, 2000).
- ZMODEM: lrzsz's sz on port0 and rz on port1 over --port 0=cable:1, a random file of
  ZMODEM_BYTES (1 MiB): the rate against the line's, and whether it arrived intact.
Each measurement runs on a fresh xios-host; BENCH_RUNS (3) runs of the duplex loads.
DRIVER_PARTS picks some of them (a comma list of duplex, scale, rx, idle, rtt, zmodem; all
by default).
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

DUPLEX_S = float(os.environ.get("DUPLEX_SECONDS", "60"))
SCALE_S = float(os.environ.get("SCALE_SECONDS", "20"))
RX_S = float(os.environ.get("RX_SECONDS", "20"))
IDLE_S = float(os.environ.get("IDLE_PORT_SECONDS", "10"))
DRAIN_S = float(os.environ.get("DRAIN_SECONDS", "10"))
TRIPS = int(os.environ.get("ROUND_TRIPS", "2000"))
ZBYTES = int(os.environ.get("ZMODEM_BYTES", str(1 << 20)))
OFFER = 0.97 * pl.LINE_BYTES_PER_S
PARTS = set(os.environ.get("DRIVER_PARTS", "duplex,scale,rx,idle,rtt,zmodem").split(","))

pl.header("driver ports: VANTOF16 through xios-host at 115200 bit/s with RTS/CTS")
pl.ensure_pkg("lrzsz")
xios, driver = pl.ours("xios-host"), pl.ours("VANTOF16")


def open_port(path, speed=termios.B115200):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    t = termios.tcgetattr(fd)
    t[0] = 0  # iflag: raw
    t[1] = 0  # oflag
    t[2] = termios.CS8 | termios.CREAD | termios.CLOCAL | termios.CRTSCTS
    t[3] = 0  # lflag
    t[4] = t[5] = speed
    t[6][termios.VMIN], t[6][termios.VTIME] = 1, 0
    termios.tcsetattr(fd, termios.TCSANOW, t)
    return fd


class Host:
    """A fresh xios-host in a work directory of its own, its ports offered."""

    def __init__(self, extra=()):
        self.work = pl.workdir()
        self.err = os.path.join(self.work, "xios.err")
        log = open(self.err, "wb")
        self.p = subprocess.Popen([xios, "--ports-dir", self.path("ports"), *extra, driver],
                                  stdout=subprocess.DEVNULL, stderr=log, cwd=self.work)
        # the ports come after the driver's start-up period (200 ticks, about 11 s)
        if not pl.wait_until(lambda: b"ports offered" in self.log(), 60):
            self.close()
            raise RuntimeError("xios-host offered no ports")

    def path(self, name):
        return os.path.join(self.work, name)

    def link(self, k):
        return self.path("ports/port%d" % k)

    def log(self):
        return open(self.err, "rb").read()

    def wait_speed(self, ports):
        want = [b"port %d: 115200 bit/s" % k for k in ports]
        return pl.wait_until(lambda: all(w in self.log() for w in want), 30)

    def close(self):
        self.p.terminate()
        self.p.wait()
        subprocess.run(["rm", "-rf", self.work])


def stream(n, seed):
    out = bytearray(n)
    x = seed
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = x >> 16 & 0xFF
    return bytes(out)


def pump(pid, writers, readers, secs):
    """Each writer fd offers its stream at OFFER bytes a second for `secs`; every reader fd
    reads. Then reading goes on until all is back or the ports are quiet for a second (at
    most DRAIN_S more). Returns (bytes sent per writer, bytes got per reader, seconds, CPU %)."""
    n = int(secs * OFFER) + 64
    streams = {fd: stream(n, 7 * i + 1) for i, fd in enumerate(writers)}
    sent = {fd: 0 for fd in writers}
    got = {fd: bytearray() for fd in readers}
    before = pl.cpu_and_switches(pid)
    t0 = time.monotonic()

    def read_ready(ready):
        for fd in ready:
            try:
                got[fd] += os.read(fd, 65536)
            except (BlockingIOError, OSError):
                pass

    while True:
        now = time.monotonic() - t0
        if now >= secs:
            break
        due = min(n, int(now * OFFER))
        for fd in writers:
            if due > sent[fd]:
                try:
                    sent[fd] += os.write(fd, streams[fd][sent[fd]:due])
                except BlockingIOError:
                    pass
        r, _, _ = select.select(readers, [], [], 0.005)
        read_ready(r)
    last = time.monotonic()
    stop_at = last + DRAIN_S
    return_wanted = sum(sent.values())
    while (sum(map(len, got.values())) < return_wanted and time.monotonic() - last < 1 and
           time.monotonic() < stop_at):
        r, _, _ = select.select(readers, [], [], 0.05)
        if r:
            read_ready(r)
            last = time.monotonic()
    took = time.monotonic() - t0
    after = pl.cpu_and_switches(pid)
    cpu = None if before is None or after is None else 100 * (after[0] - before[0]) / took
    return streams, sent, got, secs, cpu


def duplex(nports, secs):
    """(bytes lost/changed over all ports and directions, slowest carried share %, CPU %)."""
    host = Host([a for k in range(nports) for a in ("--port", "%d=pty:far%d" % (k, k))])
    try:
        links = [open_port(host.link(k)) for k in range(nports)]
        fars = [open_port(host.path("far%d" % k)) for k in range(nports)]
        if not host.wait_speed(range(nports)):
            raise RuntimeError("the ports did not take 115200")
        streams, sent, got, t, cpu = pump(host.p.pid, links + fars, links + fars, secs)
        # What came is compared with as much of the stream (bytes lost, changed or out of
        # order); what has not come by the end is counted apart, as still on its way.
        lost, late, worst = 0, 0, 100.0
        for a, b in list(zip(links, fars)) + list(zip(fars, links)):
            lost += pl.unmatched(streams[a][:len(got[b])], bytes(got[b]))
            late += max(0, sent[a] - len(got[b]))
            worst = min(worst, 100 * len(got[b]) / (t * OFFER))
        for fd in links + fars:
            os.close(fd)
        return lost, worst, cpu, late
    finally:
        host.close()


def receive_only(secs):
    host = Host([a for k in range(16) for a in ("--port", "%d=pty:far%d" % (k, k))])
    try:
        links = [open_port(host.link(k)) for k in range(16)]
        fars = [open_port(host.path("far%d" % k)) for k in range(16)]
        if not host.wait_speed(range(16)):
            raise RuntimeError("the ports did not take 115200")
        streams, sent, got, t, cpu = pump(host.p.pid, fars, links, secs)
        lost = sum(pl.unmatched(streams[f][:len(got[l])], bytes(got[l])) for l, f in zip(links, fars))
        for fd in links + fars:
            os.close(fd)
        return lost, cpu
    finally:
        host.close()


def idle(secs):
    host = Host()
    try:
        time.sleep(1)
        s = pl.sample_many([host.p.pid], secs)[host.p.pid]
        return (None, None) if s is None else (s[0] / 10 / secs, s[1] / secs)
    finally:
        host.close()


def round_trip(trips):
    host = Host()
    try:
        fd = open_port(host.link(0))
        if not host.wait_speed([0]):
            raise RuntimeError("port 0 did not take 115200")
        times = []
        for i in range(trips):
            b = bytes([i & 0xFF])
            t0 = time.perf_counter()
            os.write(fd, b)
            got = b""
            while not got:
                r, _, _ = select.select([fd], [], [], 1.0)
                if not r:
                    break
                got = os.read(fd, 16)
            times.append((time.perf_counter() - t0) * 1e6)
        os.close(fd)
        times.sort()
        return times[len(times) // 2], times[int(len(times) * 0.99)]
    finally:
        host.close()


def zmodem(nbytes):
    host = Host(["--port", "0=cable:1", "--port", "1=cable:0"])
    try:
        data = os.urandom(nbytes)
        src = host.path("file.bin")
        open(src, "wb").write(data)
        recv = host.path("recv")
        os.mkdir(recv)
        for k in (0, 1):
            subprocess.run(["stty", "-F", host.link(k), "115200", "raw", "-echo", "crtscts",
                            "clocal"], check=True)
        if not host.wait_speed([0, 1]):
            raise RuntimeError("the ports did not take 115200")
        with open(host.link(1), "r+b", buffering=0) as r1:
            rz = subprocess.Popen(["rz", "-y"], stdin=r1, stdout=r1, stderr=subprocess.DEVNULL,
                                  cwd=recv)
        t0 = time.monotonic()
        with open(host.link(0), "r+b", buffering=0) as p0:
            sz = subprocess.run(["sz", "-y", src], stdin=p0, stdout=p0,
                                stderr=subprocess.DEVNULL, timeout=20 * nbytes / OFFER + 60)
        rz.wait(timeout=60)
        took = time.monotonic() - t0
        out = os.path.join(recv, "file.bin")
        intact = sz.returncode == 0 and os.path.exists(out) and open(out, "rb").read() == data
        return 100 * nbytes / took / pl.LINE_BYTES_PER_S, intact
    finally:
        host.close()


if not (xios and driver):
    print("  not available yet", flush=True)
    pl.record("driver: 16 ports full duplex, CPU % of a core", "not available yet", "-", "-",
              "< 10%", None)
    sys.exit(0)

# --- full duplex, 16 ports, and how the cost grows
scale = {}
for nports, secs in ((16, DUPLEX_S), (1, SCALE_S), (4, SCALE_S), (8, SCALE_S)):
    if ("duplex" if nports == 16 else "scale") not in PARTS:
        continue
    runs = pl.RUNS if nports == 16 else 1
    lost, worst, cpu = [], [], []
    for run in range(runs):
        try:
            r = duplex(nports, secs)
        except (RuntimeError, OSError) as e:
            pl.note("driver duplex %d ports: %s" % (nports, e))
            continue
        print("  %2d ports, %g s, run %d: lost or changed %d, not arrived by the end %d, slowest "
              "direction carried %.1f%% of the offer, xios-host CPU %.2f%%"
              % (nports, secs, run + 1, r[0], r[3], r[1], r[2] or 0), flush=True)
        lost.append(r[0])
        worst.append(r[1])
        cpu.append(r[2])
    scale[nports] = (lost, worst, cpu)
lost, worst, cpu = scale.get(16, ([], [], []))
if cpu:
    pl.record("driver: 16 ports full duplex 97%%, %gs: CPU %%" % DUPLEX_S, pl.fmt(cpu, 2), "-",
              "-", "< 10%", pl.median(cpu) < 10)
    pl.record("driver: 16 ports full duplex: bytes lost/changed", pl.fmt(lost, 0), "-", "-", "0",
              pl.median(lost) == 0)
    pl.record("driver: 16 ports full duplex: carried % (slowest)", pl.fmt(worst, 1), "-", "-",
              ">= 95%", pl.median(worst) >= 95)
for nports in (1, 4, 8, 16):
    lost, worst, cpu = scale.get(nports, ([], [], []))
    if cpu:
        per = [c / nports for c in cpu if c is not None]
        pl.record("driver: %2d ports duplex: CPU %% (per port), carried %%" % nports,
                  "%s (%s), %s" % (pl.fmt(cpu, 2), pl.fmt(per, 2), pl.fmt(worst, 1)), "-", "-",
                  "flat per port", None)

# --- receiving only, idle, round trip
if "rx" in PARTS:
    try:
        lost, cpu = receive_only(RX_S)
        pl.record("driver: 16 ports receiving only: CPU %", pl.fmt(cpu, 2), "-", "-", "< 5%",
                  cpu is not None and cpu < 5)
        if lost:
            pl.note("driver receiving only: %d bytes lost or changed" % lost)
    except (RuntimeError, OSError) as e:
        pl.note("driver receiving only: %s" % e)
if "idle" in PARTS:
    try:
        cpu, wakes = idle(IDLE_S)
        pl.record("driver: idle, 16 ports offered: CPU %, wake-ups/s",
                  "%s, %s" % (pl.fmt(cpu, 2), pl.fmt(wakes, 1)), "-", "-", "18.2 Hz tick only",
                  wakes is not None and wakes <= 25)
    except (RuntimeError, OSError) as e:
        pl.note("driver idle: %s" % e)
if "rtt" in PARTS:
    try:
        p50, p99 = round_trip(TRIPS)
        pl.record("driver: one byte round trip p50 / p99 (us)", "%.0f / %.0f" % (p50, p99), "-",
                  "-", "<= 500 / <= 1000", p50 <= 500 and p99 <= 1000)
    except (RuntimeError, OSError) as e:
        pl.note("driver round trip: %s" % e)

# --- ZMODEM over a cable between two ports
if "zmodem" not in PARTS:
    pass
elif pl.have("sz") and pl.have("rz"):
    try:
        share, intact = zmodem(ZBYTES)
        pl.record("driver: ZMODEM %d KiB port0 -> port1 (cable), %% of line" % (ZBYTES >> 10),
                  "%.1f%s" % (share, "" if intact else " (NOT intact)"), "-", "-",
                  ">= 90%, intact", intact and share >= 90)
    except (RuntimeError, OSError, subprocess.TimeoutExpired) as e:
        pl.note("driver ZMODEM: %s" % e)
else:
    pl.note("driver ZMODEM: lrzsz's sz and rz are missing")
