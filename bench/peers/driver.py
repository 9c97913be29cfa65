#!/usr/bin/env python3
"""Driver ports: VANTOF16's ports through xios-host's ptys, at 115200 bit/s 8N1 with RTS/CTS,
beside one socat a port relaying a pty pair the same way.

- Full duplex: N ports (1, 4, 8 and 16), each wired to a pty far end (--port K=pty:LINK);
  each port's link and its far end both write an independent stream at 97% of the line
  rate for DUPLEX_SECONDS (60; SCALE_SECONDS, 20, for 1, 4 and 8 ports) and read what the
  other sends, until it has all come or DRAIN_SECONDS (10) more have passed. The streams
  are written in blocks every BLOCK_MS (5) ms by bench/block_feeder, as programs write
  their buffers; the same load goes through N socat processes, each relaying two ptys,
  in the same run, each load of xios-host followed by socat's. Reported: bytes lost,
  changed or reordered, the share of what was offered each direction carried (the slowest
  direction of any port), the CPU of xios-host and of the socat processes summed, and the
  ratio. The 16 ports run BENCH_RUNS (3) times, the others SCALE_RUNS (1).
- The trickle feeder (this script's own loop, writing whenever select returns, a byte or
  two each time) at 16 ports full duplex, once, against socat too: every relay pays the
  feeder's rate of system calls there.
- Receiving only: 16 far ends write at 97%, the links only read (RX_SECONDS, 20), blocks.
- Idle: 16 ports offered, nobody opens them (IDLE_PORT_SECONDS, 10): CPU and wake-ups.
- Round trip: one byte at a time through port 0 on the loop plug (ROUND_TRIPS, 2000).
- ZMODEM: lrzsz's sz on port0 and rz on port1 over --port 0=cable:1, a random file of
  ZMODEM_BYTES (1 MiB): the rate until sz has ended (the file acknowledged) against the
  line's, and whether it arrived intact; how much later rz ended is noted when it waited.
Each measurement runs on a fresh xios-host. DRIVER_PARTS picks some of them (a comma list
of duplex, scale, trickle, rx, idle, rtt, zmodem; all by default).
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
SCALE_RUNS = int(os.environ.get("SCALE_RUNS", "1"))
RX_S = float(os.environ.get("RX_SECONDS", "20"))
IDLE_S = float(os.environ.get("IDLE_PORT_SECONDS", "10"))
DRAIN_S = float(os.environ.get("DRAIN_SECONDS", "10"))
BLOCK_MS = float(os.environ.get("BLOCK_MS", "5"))
TRIPS = int(os.environ.get("ROUND_TRIPS", "2000"))
ZBYTES = int(os.environ.get("ZMODEM_BYTES", str(1 << 20)))
OFFER = 0.97 * pl.LINE_BYTES_PER_S
PARTS = set(os.environ.get("DRIVER_PARTS", "duplex,scale,trickle,rx,idle,rtt,zmodem").split(","))
FEEDER = os.path.join(pl.BIN, "..", "bench", "block_feeder")

pl.header("driver ports: VANTOF16 through xios-host at 115200 bit/s with RTS/CTS, beside socat")
pl.ensure_pkg("lrzsz", "socat")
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

    name = "xios-host"

    def __init__(self, extra=()):
        self.work = pl.workdir()
        self.err = os.path.join(self.work, "xios.err")
        log = open(self.err, "wb")
        self.p = subprocess.Popen([xios, "--ports-dir", self.path("ports"), *extra, driver],
                                  stdout=subprocess.DEVNULL, stderr=log, cwd=self.work)
        self.pids = [self.p.pid]
        # the ports come after the driver's start-up period (200 ticks, about 11 s)
        if not pl.wait_until(lambda: b"ports offered" in self.log(), 60):
            self.close()
            raise RuntimeError("xios-host offered no ports")

    def path(self, name):
        return os.path.join(self.work, name)

    def link(self, k):
        return self.path("ports/port%d" % k)

    def ends(self, k):
        return self.link(k), self.path("far%d" % k)

    def log(self):
        return open(self.err, "rb").read()

    def wait_speed(self, ports):
        want = [b"port %d: 115200 bit/s" % k for k in ports]
        return pl.wait_until(lambda: all(w in self.log() for w in want), 30)

    def close(self):
        self.p.terminate()
        self.p.wait()
        subprocess.run(["rm", "-rf", self.work])


class Socats:
    """One socat a port relaying two ptys, in a work directory of its own."""

    name = "socat"

    def __init__(self, nports):
        self.work = pl.workdir()
        self.ps = [subprocess.Popen(["socat", "pty,raw,echo=0,link=%s" % a,
                                     "pty,raw,echo=0,link=%s" % b],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                   for a, b in map(self.ends, range(nports))]
        self.pids = [p.pid for p in self.ps]
        if not pl.wait_until(lambda: all(os.path.exists(e) for k in range(nports)
                                         for e in self.ends(k)), 10):
            self.close()
            raise RuntimeError("socat made no ptys")

    def ends(self, k):
        return os.path.join(self.work, "a%d" % k), os.path.join(self.work, "b%d" % k)

    def wait_speed(self, ports):
        return True

    def close(self):
        for p in self.ps:
            p.terminate()
            p.wait()
        subprocess.run(["rm", "-rf", self.work])


def stream(n, seed):
    out = bytearray(n)
    x = seed
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = x >> 16 & 0xFF
    return bytes(out)


def cpu_of(pids):
    samples = [pl.cpu_and_switches(p) for p in pids]
    return None if any(s is None for s in samples) else sum(s[0] for s in samples)


def feed_blocks(dirs, secs):
    """bench/block_feeder offers each direction (writer fd, reader fd, seed) in blocks;
    [(sent, got, unmatched)] per direction and the seconds it took."""
    args = ["%d:%d:%d" % d for d in dirs]
    fds = sorted({fd for d in dirs for fd in d[:2]})
    out = subprocess.run([FEEDER, str(secs), str(OFFER), str(BLOCK_MS), str(DRAIN_S), *args],
                         pass_fds=fds, stdout=subprocess.PIPE, text=True, check=True).stdout
    lines = out.split("\n")
    took = float(next(l.split()[1] for l in lines if l.startswith("took ")))
    rows = [tuple(int(c) for c in l.split()[2:]) for l in lines[:len(dirs)]]
    return rows, took


def feed_trickle(dirs, secs):
    """This script writes each direction whenever select returns and reads every reader;
    then reading goes on until all is back or the ports are quiet for a second (at most
    DRAIN_S more). The same results as feed_blocks."""
    n = int(secs * OFFER) + 64
    streams = {w: stream(n, seed) for w, _, seed in dirs}
    sent = {w: 0 for w, _, _ in dirs}
    readers = [r for _, r, _ in dirs]
    got = {r: bytearray() for r in readers}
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
        for fd in sent:
            if due > sent[fd]:
                try:
                    sent[fd] += os.write(fd, streams[fd][sent[fd]:due])
                except BlockingIOError:
                    pass
        r, _, _ = select.select(readers, [], [], 0.005)
        read_ready(r)
    last = time.monotonic()
    stop_at = last + DRAIN_S
    while (sum(map(len, got.values())) < sum(sent.values()) and time.monotonic() - last < 1 and
           time.monotonic() < stop_at):
        r, _, _ = select.select(readers, [], [], 0.05)
        if r:
            read_ready(r)
            last = time.monotonic()
    rows = [(sent[w], len(got[r]), pl.unmatched(streams[w][:len(got[r])], bytes(got[r])))
            for w, r, _ in dirs]
    return rows, time.monotonic() - t0


def load(relay, nports, secs, both_ways=True, feeder=feed_blocks):
    """N ports of `relay` (Host or Socats) under the load: a dict of bytes lost or changed
    over all ports and directions, bytes not come by the end, the slowest direction's share
    of the offer (%), and the relay's CPU (% of a core, its processes summed)."""
    r = Host([a for k in range(nports) for a in ("--port", "%d=pty:far%d" % (k, k))]) \
        if relay is Host else Socats(nports)
    try:
        links = [open_port(r.ends(k)[0]) for k in range(nports)]
        fars = [open_port(r.ends(k)[1]) for k in range(nports)]
        if not r.wait_speed(range(nports)):
            raise RuntimeError("the ports did not take 115200")
        dirs = [(f, l, 7 * k + 1) for k, (l, f) in enumerate(zip(links, fars))]
        if both_ways:
            dirs += [(l, f, 7 * k + 1001) for k, (l, f) in enumerate(zip(links, fars))]
        before = cpu_of(r.pids)
        t0 = time.monotonic()
        rows, _ = feeder(dirs, secs)
        took = time.monotonic() - t0
        after = cpu_of(r.pids)
        for fd in links + fars:
            os.close(fd)
        return {
            "lost": sum(u for _, _, u in rows),
            "late": sum(max(0, s - g) for s, g, _ in rows),
            "worst": min(100 * g / (secs * OFFER) for _, g, _ in rows),
            "cpu": None if before is None or after is None else 100 * (after - before) / took,
        }
    finally:
        r.close()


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
        took = time.monotonic() - t0
        rz.wait(timeout=60)
        rz_after = time.monotonic() - t0 - took
        out = os.path.join(recv, "file.bin")
        intact = sz.returncode == 0 and os.path.exists(out) and open(out, "rb").read() == data
        return 100 * nbytes / took / pl.LINE_BYTES_PER_S, intact, rz_after
    finally:
        host.close()


if not (xios and driver):
    print("  not available yet", flush=True)
    pl.record("driver: 16 ports duplex, CPU %", "not available yet", "-", "-", "-", None)
    sys.exit(0)

def collect(results, key, relay, *args, **kw):
    try:
        r = load(relay, *args, **kw)
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        pl.note("driver %s, %s: %s" % (key, relay.name, e))
        return
    results.setdefault(key, {}).setdefault(relay.name, []).append(r)
    print("  %-26s %-9s lost or changed %d, not come by the end %d, slowest direction "
          "carried %.1f%% of the offer, CPU %.2f%%"
          % (key, relay.name, r["lost"], r["late"], r["worst"], r["cpu"] or 0), flush=True)


def report(results, key, label, limit):
    """Two rows for one load: CPU against socat's (the ratio's target is `limit`, if any),
    and what was lost and carried."""
    ours = results.get(key, {}).get("xios-host", [])
    peer = results.get(key, {}).get("socat", [])
    if not ours:
        return
    get = lambda runs, what: [r[what] for r in runs]
    cpu, peer_cpu = get(ours, "cpu"), get(peer, "cpu")
    ratio = pl.ratio(cpu, peer_cpu)
    met = None if limit is None or ratio in ("-", "inf", "=") else float(ratio) <= limit
    pl.record("driver: %s: CPU %%" % label, pl.fmt(cpu, 2), pl.fmt(peer_cpu, 2) if peer else "-",
              ratio, "-" if limit is None else "<= %gx socat" % limit, met)
    lost, worst = get(ours, "lost"), get(ours, "worst")
    pl.record("driver: %s: lost, carried %%" % label,
              "%s, %s" % (pl.fmt(lost, 0), pl.fmt(worst, 1)),
              "%s, %s" % (pl.fmt(get(peer, "lost"), 0), pl.fmt(get(peer, "worst"), 1))
              if peer else "-", "-", "0, >= 99%",
              pl.median(lost) == 0 and pl.median(worst) >= 99)


# --- the loads, xios-host and socat by turns
results = {}
loads = []  # (key, label, ports, seconds, both ways, feeder, runs, CPU ratio target)
if "scale" in PARTS:
    loads += [("%d duplex" % n, "%2d ports duplex 97%%, blocks" % n, n, SCALE_S, True,
               feed_blocks, SCALE_RUNS, 3 if n == 1 else 2) for n in (1, 4, 8)]
if "duplex" in PARTS:
    loads.append(("16 duplex", "16 ports duplex 97%, blocks", 16, DUPLEX_S, True, feed_blocks,
                  pl.RUNS, 2))
if "rx" in PARTS:
    loads.append(("16 rx", "16 ports receiving only, blocks", 16, RX_S, False, feed_blocks,
                  SCALE_RUNS, 2))
if "trickle" in PARTS:
    loads.append(("16 trickle", "16 ports duplex 97%, trickle", 16, DUPLEX_S, True,
                  feed_trickle, 1, None))
if loads and not os.access(FEEDER, os.X_OK):
    pl.note("driver: %s is not built" % FEEDER)
    loads = [l for l in loads if l[5] is not feed_blocks]
if loads and not pl.have("socat"):
    pl.note("driver: socat is missing; xios-host alone")
for run in range(max([l[6] for l in loads] or [0])):
    for key, _, nports, secs, both, feeder, runs, _ in loads:
        if run >= runs:
            continue
        collect(results, key, Host, nports, secs, both_ways=both, feeder=feeder)
        if pl.have("socat"):
            collect(results, key, Socats, nports, secs, both_ways=both, feeder=feeder)
for key, label, _, _, _, _, _, limit in loads:
    report(results, key, label, limit)

# --- idle, round trip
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
                  "-", "p50 <= 600", p50 <= 600)
    except (RuntimeError, OSError) as e:
        pl.note("driver round trip: %s" % e)

# --- ZMODEM over a cable between two ports
if "zmodem" not in PARTS:
    pass
elif pl.have("sz") and pl.have("rz"):
    try:
        share, intact, rz_after = zmodem(ZBYTES)
        pl.record("driver: ZMODEM %d KiB port0 -> port1 (cable), %% of line" % (ZBYTES >> 10),
                  "%.1f%s" % (share, "" if intact else " (NOT intact)"), "-", "-",
                  ">= 95%, intact", intact and share >= 95)
        if rz_after > 5:
            # sz ends with "OO", tcdrain and a flush of both ways: on a pty tcdrain waits
            # for nothing, so the flush often takes the "OO" before xios-host reads it,
            # and rz waits for it (three times ten seconds) before it ends.
            pl.note("driver ZMODEM: rz ended %.0f s after sz (sz's last \"OO\" lost to its "
                    "own flush after tcdrain on the pty)" % rz_after)
    except (RuntimeError, OSError, subprocess.TimeoutExpired) as e:
        pl.note("driver ZMODEM: %s" % e)
else:
    pl.note("driver ZMODEM: lrzsz's sz and rz are missing")
