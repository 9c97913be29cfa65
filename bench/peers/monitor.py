#!/usr/bin/env python3
"""Monitor mode under load: linetap relaying between two ptys beside socat doing the same.

linetap runs in tmux (the real terminal renderer drawing every byte) in monitor mode at
115200 bit/s 8N1 with both capture files on. A feeder writes to both far ends at the line
rate (11520 bytes a second each way) for LOAD_SECONDS (60) and reads what comes out of the
other side; afterwards it times LATENCY_SAMPLES one-byte round trips (one byte through the
relay one way, then one byte back). The same streams go through `socat -x -v` writing its
hex dump to a file, and through plain `socat`. With ser2net installed, linetap also runs with
both ports on the network (`rfc2217:` to two ser2net ports, each serving a pty whose far
end the feeder holds), beside the same run over plain ptys. Reported: bytes lost or changed,
CPU of the relay per second of traffic, and the round trip's p50 and p99.
"""

import os
import select
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib as pl  # noqa: E402

secs = float(os.environ.get("LOAD_SECONDS", "60"))
samples = int(os.environ.get("LATENCY_SAMPLES", "400"))
runs = int(os.environ.get("LOAD_RUNS", str(pl.RUNS)))
# socat's figures hold steady from run to run; two runs each keep `make bench` short
peer_runs = int(os.environ.get("PEER_LOAD_RUNS", str(min(runs, 2))))
pl.header("monitor mode under load: both directions at 115200 bit/s for %g s, %d runs"
          " (socat: %d)" % (secs, runs, min(runs, int(os.environ.get("PEER_LOAD_RUNS", "2")))))
pl.ensure_pkg("tmux", "socat")

# Printable bytes only: the "ASCII" capture file then holds exactly the bytes received.
PATTERN = bytes(range(0x21, 0x7F))


def stream(n, shift):
    reps = n // len(PATTERN) + 2
    return (PATTERN[shift:] + PATTERN * reps)[:n]


class Relay:
    """One subject: started, its two far ends opened; stop() gives extra figures."""

    def __init__(self, kind, work):
        self.kind, self.work = kind, work
        self.l1, self.l2 = os.path.join(work, "L1"), os.path.join(work, "L2")
        self.tm = None
        self.proc = None
        self.pid = None

    def start(self):
        if self.kind == "linetap rfc2217":
            return self.start_rfc2217()
        if self.kind == "linetap":
            self.tm = pl.Tmux(self.work)
            self.pid = self.tm.start("lt", [pl.ours("linetap"), "--com1", "pty:" + self.l1,
                                            "--com2", "pty:" + self.l2], cwd=self.work)
            if not (pl.linetap_setup_115200(self.tm, "lt") and
                    pl.linetap_go_monitor(self.tm, "lt", ["dte1.cap", "dte2.cap"])):
                return False
        else:
            argv = ["socat"] + (["-x", "-v"] if self.kind == "socat -x -v" else [])
            argv += ["pty,raw,echo=0,link=" + self.l1, "pty,raw,echo=0,link=" + self.l2]
            dump = open(os.path.join(self.work, "dump.txt"), "wb")
            self.proc = subprocess.Popen(argv, stderr=dump)
            self.pid = self.proc.pid
        if not pl.wait_until(lambda: os.path.exists(self.l1) and os.path.exists(self.l2)):
            return False
        self.a, self.b = pl.open_raw(self.l1), pl.open_raw(self.l2)
        return True

    def start_rfc2217(self):
        # two ser2net ports, each serving a pty; the feeder holds the ptys' masters
        self.servers, self.ptys = [], []
        ports = []
        for n in (1, 2):
            m, s, path = pl.raw_pty()
            port = pl.free_port()
            cfg = ("connection: &c%d#  accepter: telnet(rfc2217),tcp,127.0.0.1,%d#"
                   "  connector: serialdev,%s,115200n81,local#  options:#    chardelay: false"
                   % (n, port, path))
            self.servers.append(subprocess.Popen(["ser2net", "-n", "-u", "-Y", cfg],
                                                 stdout=subprocess.DEVNULL,
                                                 stderr=subprocess.DEVNULL))
            self.ptys.append((m, s))
            ports.append(port)
        if not all(pl.wait_until(lambda p=p: pl.listening(p)) for p in ports):
            return False
        self.tm = pl.Tmux(self.work)
        self.pid = self.tm.start("lt", [pl.ours("linetap"),
                                        "--com1", "rfc2217:127.0.0.1:%d" % ports[0],
                                        "--com2", "rfc2217:127.0.0.1:%d" % ports[1]],
                                 cwd=self.work)
        if not (pl.linetap_setup_115200(self.tm, "lt") and
                pl.linetap_go_monitor(self.tm, "lt", ["dte1.cap", "dte2.cap"])):
            return False
        self.a, self.b = self.ptys[0][0], self.ptys[1][0]
        self.server_cpu0 = [pl.cpu_and_switches(p.pid) for p in self.servers]
        return True

    def stop(self):
        extra = {}
        for p, before in zip(getattr(self, "servers", []), getattr(self, "server_cpu0", [])):
            after = pl.cpu_and_switches(p.pid)
            if before and after:
                extra["ser2net_cpu"] = extra.get("ser2net_cpu", 0) + after[0] - before[0]
        for p in getattr(self, "servers", []):
            p.terminate()
            p.wait()
        for _, slave in getattr(self, "ptys", []):
            os.close(slave)
        if self.tm:
            self.tm.keys("lt", "q")  # any key ends the mode; the files are closed
            pl.wait_until(lambda: "<< Monitor >>" not in self.tm.row("lt", 1))
            for n in (1, 2):
                path = os.path.join(self.work, "dte%d.cap" % n)
                extra["cap%d" % n] = open(path, "rb").read() if os.path.exists(path) else b""
            self.tm.kill()
        if self.proc:
            self.proc.terminate()
            self.proc.wait()
            extra["dump_bytes"] = os.path.getsize(os.path.join(self.work, "dump.txt"))
        for fd in (self.a, self.b):
            os.close(fd)
        return extra


def drain(fd, into):
    try:
        while True:
            chunk = os.read(fd, 65536)
            if not chunk:
                return
            into += chunk
    except (BlockingIOError, OSError):
        pass


def load(relay):
    """Both directions paced at the line rate: what was sent, what came out, CPU seconds."""
    n = int(secs * pl.LINE_BYTES_PER_S) + 64
    out1, out2 = stream(n, 0), stream(n, 47)
    sent1 = sent2 = 0
    got1, got2 = bytearray(), bytearray()  # got1: what came out at 2, sent into 1
    before = pl.cpu_and_switches(relay.pid)
    t0 = time.monotonic()
    while True:
        now = time.monotonic() - t0
        if now >= secs:
            break
        due = min(n, int(now * pl.LINE_BYTES_PER_S))
        try:
            if due > sent1:
                sent1 += os.write(relay.a, out1[sent1:due])
            if due > sent2:
                sent2 += os.write(relay.b, out2[sent2:due])
        except BlockingIOError:
            pass
        select.select([relay.a, relay.b], [], [], 0.002)
        drain(relay.b, got1)
        drain(relay.a, got2)
    # What is still on its way: until both have come, or nothing moved for two seconds.
    last, seen = time.monotonic(), len(got1) + len(got2)
    while len(got1) < sent1 or len(got2) < sent2:
        select.select([relay.a, relay.b], [], [], 0.05)
        drain(relay.b, got1)
        drain(relay.a, got2)
        if len(got1) + len(got2) != seen:
            last, seen = time.monotonic(), len(got1) + len(got2)
        elif time.monotonic() - last > 2:
            break
    after = pl.cpu_and_switches(relay.pid)
    cpu = None if before is None or after is None else after[0] - before[0]
    return (out1[:sent1], bytes(got1)), (out2[:sent2], bytes(got2)), cpu


lost_or_changed = pl.unmatched


def latency(relay):
    """One-byte round trips in microseconds: 1 -> 2, then 2 -> 1."""
    times = []
    sink = bytearray()
    for i in range(samples):
        t0 = time.perf_counter()
        ok = True
        for w, r in ((relay.a, relay.b), (relay.b, relay.a)):
            os.write(w, b"k")
            end = time.monotonic() + 2
            got = bytearray()
            while not got and time.monotonic() < end:
                select.select([r], [], [], 0.5)
                drain(r, got)
            ok = ok and bool(got)
        if ok:
            times.append((time.perf_counter() - t0) * 1e6)
        drain(relay.a, sink)
        drain(relay.b, sink)
    times.sort()
    if not times:
        return None, None
    return times[len(times) // 2], times[min(len(times) - 1, int(len(times) * 0.99))]


kinds = ["socat", "socat -x -v"] if pl.have("socat") else []
if pl.ours("linetap"):
    kinds.insert(0, "linetap")
    if pl.have("ser2net"):
        kinds.insert(1, "linetap rfc2217")
    else:
        pl.note("monitor under load: ser2net missing, no run over rfc2217")
else:
    pl.note("monitor under load: linetap not built")
results = {k: {"lost": [], "cpu": [], "p50": [], "p99": [], "rate": [], "cap": [], "came": [],
                "ser2net": []} for k in kinds}
for run in range(runs):
    for kind in kinds:  # interleaved, so that a noisy minute hits every subject alike
        if not kind.startswith("linetap") and run >= peer_runs:
            continue
        work = pl.workdir()
        relay = Relay(kind, work)
        try:
            if not relay.start():
                pl.note("monitor under load: %s did not come up (run %d)" % (kind, run + 1))
                continue
            time.sleep(0.5)
            d1, d2, cpu = load(relay)
            p50, p99 = latency(relay)
            extra = relay.stop()
        finally:
            if relay.tm:
                relay.tm.kill()
            if relay.proc and relay.proc.poll() is None:
                relay.proc.kill()
            subprocess.run(["rm", "-rf", work])
        r = results[kind]
        lost = lost_or_changed(*d1) + lost_or_changed(*d2)
        r["lost"].append(lost)
        r["cpu"].append(None if cpu is None else 100 * cpu / secs)
        r["rate"].append((len(d1[0]) + len(d2[0])) / 2 / secs)
        r["came"].append(min(len(d1[1]), len(d2[1])) / secs)  # the slower direction
        if "ser2net_cpu" in extra:
            r["ser2net"].append(100 * extra["ser2net_cpu"] / secs)
        r["p50"].append(p50)
        r["p99"].append(p99)
        if "cap1" in extra:
            # each capture file holds what its device sent, round trip bytes ("k") after it
            cap_lost = lost_or_changed(d1[0], extra["cap1"]) + lost_or_changed(d2[0],
                                                                                extra["cap2"])
            r["cap"].append(cap_lost)
        print("  run %d %-12s sent %d+%d, came %d+%d, lost or changed %d, cpu %.2f%%, rtt p50 %s p99 %s us%s"
              % (run + 1, kind, len(d1[0]), len(d2[0]), len(d1[1]), len(d2[1]), lost, r["cpu"][-1] or 0,
                 pl.fmt(p50, 0), pl.fmt(p99, 0),
                 ", capture files short by %d" % r["cap"][-1] if "cap1" in extra else
                 ", hex dump %d bytes" % extra.get("dump_bytes", 0)), flush=True)

if "linetap" in kinds and results["linetap"]["cpu"]:
    lt = results["linetap"]
    plain = results.get("socat", {})
    dump = results.get("socat -x -v", {})

    def peer(key, res):
        return res.get(key) or None

    pl.record("load: bytes lost/changed, linetap vs socat -x -v", pl.fmt(lt["lost"], 0),
              pl.fmt(peer("lost", dump), 0), "-", "0", pl.median(lt["lost"]) == 0)
    if lt["cap"]:
        pl.record("load: bytes missing from the capture files", pl.fmt(lt["cap"], 0), "-", "-",
                  "0", pl.median(lt["cap"]) == 0)
    pl.record("load: line rate kept by the feeder, B/s", pl.fmt(lt["rate"], 0),
              pl.fmt(peer("rate", plain), 0), pl.ratio(lt["rate"], peer("rate", plain)),
              "11520 each way", None)
    pc = pl.median(peer("cpu", plain)) if peer("cpu", plain) else None
    pl.record("load: CPU % of a core, vs plain socat", pl.fmt(lt["cpu"], 2),
              pl.fmt(peer("cpu", plain), 2), pl.ratio(lt["cpu"], pc), "<= plain socat",
              None if pc is None else pl.median(lt["cpu"]) <= pc)
    dc = pl.median(peer("cpu", dump)) if peer("cpu", dump) else None
    pl.record("load: CPU % of a core, vs socat -x -v", pl.fmt(lt["cpu"], 2),
              pl.fmt(peer("cpu", dump), 2), pl.ratio(lt["cpu"], dc), "far below socat -x -v",
              None if dc is None else pl.median(lt["cpu"]) <= dc / 2)
    for q in ("p50", "p99"):
        d = peer(q, dump)
        pl.record("load: one-byte round trip %s, us" % q, pl.fmt(lt[q], 0), pl.fmt(d, 0),
                  pl.ratio(lt[q], d), "<= socat -x -v",
                  None if not d or pl.median(lt[q]) is None else pl.median(lt[q]) <= pl.median(d))
    if plain:
        pl.note("plain socat round trip p50/p99: %s / %s us; socat -x -v lost %s"
                % (pl.fmt(plain["p50"], 0), pl.fmt(plain["p99"], 0), pl.fmt(dump.get("lost"), 0)))

if "linetap rfc2217" in kinds and results["linetap rfc2217"]["cpu"] and results["linetap"]["cpu"]:
    net, lt = results["linetap rfc2217"], results["linetap"]
    pl.record("rfc2217 to two ser2net ports: bytes lost/changed", pl.fmt(net["lost"], 0),
              pl.fmt(lt["lost"], 0), "-", "0", pl.median(net["lost"]) == 0)
    share = [100 * c / pl.LINE_BYTES_PER_S for c in net["came"]]
    pl.record("rfc2217: slower direction, % of the line rate", pl.fmt(share, 1),
              pl.fmt([100 * c / pl.LINE_BYTES_PER_S for c in lt["came"]], 1), "-", ">= 99",
              pl.median(share) >= 99)
    ptys_cpu = pl.median(lt["cpu"])
    pl.record("rfc2217: linetap CPU % of a core, vs over ptys", pl.fmt(net["cpu"], 2),
              pl.fmt(lt["cpu"], 2), pl.ratio(net["cpu"], ptys_cpu), "<= 1.2 x ptys",
              pl.median(net["cpu"]) <= 1.2 * ptys_cpu)
    n50, p50 = pl.median(net["p50"]), pl.median(lt["p50"])
    pl.record("rfc2217: one-byte round trip p50, us, vs over ptys", pl.fmt(net["p50"], 0),
              pl.fmt(lt["p50"], 0), pl.ratio(net["p50"], p50), "<= ptys + 150",
              None if n50 is None or p50 is None else n50 <= p50 + 150)
    if net["ser2net"]:
        pl.note("rfc2217 runs: the two ser2net processes took %s %% of a core besides linetap"
                % pl.fmt(net["ser2net"], 2))
