#!/usr/bin/env python3
"""Modbus RTU through monitor mode at 115200 bit/s beside a direct pty pair, and the live
trace's latency.

A master of our own on one pty (raw: request frames with their CRC written whole, each
answer read whole) asks pymodbus's RTU server (unit 1, under /usr/bin/python3) on the other
for MODBUS_TRANSACTIONS (1000) transactions, reads of holding registers 0-9 and writes of
register 0 by turns, 2 ms of silence before each request. Once through linetap in monitor
mode (Setup 03F8 / 02F8 at 115200 8N1, Go Monitor, F1) with --trace-gap 3.5 --trace on a
FIFO that `tshark -l -i FIFO` reads, once through socat joining two ptys. Reported: failed
transactions, each one's mean time, and what a relay must add at the least time (each frame
received whole and then sent whole: twice its time on the line). From tshark's lines: the
time from each frame's last byte (its record's time, the first byte's stop bit, plus the
time of the others) to tshark printing it, p50 and p99.
"""

import os
import select
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ in the tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib as pl  # noqa: E402

TRANSACTIONS = int(os.environ.get("MODBUS_TRANSACTIONS", "1000"))
CHAR_S = 10 / 115200  # 8N1
SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                      "modbus", "peers", "rtu_server.py")

pl.header("Modbus RTU: %d transactions at 115200 8N1, monitor mode vs a direct pty pair"
          % TRANSACTIONS)
pl.ensure_pkg("tmux", "socat", "tshark", "python3-pymodbus")


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


def frame(body):
    return body + crc16(body)


READ = frame(bytes([1, 3, 0, 0, 0, 10]))  # answer: 5 + 20 bytes


def write(value):
    return frame(bytes([1, 6, 0, 0, value >> 8, value & 0xFF]))  # answer: the same 8 bytes


def read_whole(fd, want, deadline):
    got = b""
    while len(got) < want:
        left = deadline - time.perf_counter()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        try:
            got += os.read(fd, want - len(got))
        except BlockingIOError:
            pass
    return got


def transactions(path, sent_at=None):
    """Mean seconds of the transactions answered whole with a right CRC, and the failed;
    the wall-clock time each request was written goes to `sent_at`."""
    fd = pl.open_raw(path)
    total, failed = 0.0, 0
    for i in range(TRANSACTIONS):
        request, want = (READ, 25) if i % 2 == 0 else (write(i & 0xFFFF), 8)
        time.sleep(0.002)
        read_whole(fd, 1 << 16, time.perf_counter())  # nothing left over from before
        t0 = time.perf_counter()
        if sent_at is not None:
            sent_at.append(time.time())
        os.write(fd, request)
        answer = read_whole(fd, want, t0 + 1)
        took = time.perf_counter() - t0
        if len(answer) != want or crc16(answer[:-2]) != answer[-2:] or answer[1] != request[1]:
            failed += 1
        else:
            total += took
    os.close(fd)
    answered = TRANSACTIONS - failed
    return (total / answered if answered else None), failed


class TsharkLines(threading.Thread):
    """tshark's lines with the wall-clock time each one came."""

    def __init__(self, proc):
        super().__init__(daemon=True)
        self.proc, self.lines = proc, []

    def run(self):
        fd, rest = self.proc.stdout.fileno(), b""
        while True:
            r, _, _ = select.select([fd], [], [], 1)
            if not r:
                if self.proc.poll() is not None:
                    return
                continue
            chunk = os.read(fd, 65536)
            if not chunk:
                return
            now = time.time()
            rest += chunk
            *whole, rest = rest.split(b"\n")
            self.lines += [(now, w.decode(errors="replace")) for w in whole]


def run_linetap(work, shark_reads):
    """Mean, failed, and the latency of each request's record from its last byte (the
    request's write, plus its eight characters on the line) to tshark's line about it."""
    link1, link2 = os.path.join(work, "M"), os.path.join(work, "S")
    fifo = os.path.join(work, "live.pcapng")
    os.mkfifo(fifo)
    shark = subprocess.Popen(
        ["tshark", "-l", shark_reads, fifo, "-d", "rtacser.data,mbrtu", "-Y",
         "rtacser.eventtype == 2 && mbrtu", "-T", "fields", "-e", "frame.interface_name"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    lines = TsharkLines(shark)
    lines.start()
    tm = pl.Tmux(work)
    server = None
    try:
        tm.start("lt", [pl.ours("linetap"), "--com1", "pty:" + link1, "--com2", "pty:" + link2,
                        "--trace-gap", "3.5", "--trace", fifo], cwd=work)
        if not (pl.linetap_setup_115200(tm, "lt") and pl.linetap_go_monitor(tm, "lt")):
            return None
        server = subprocess.Popen(["/usr/bin/python3", SERVER, link2, "115200"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if server.stdout.readline().strip() != b"ready":
            return None
        sent_at = []
        mean, failed = transactions(link1, sent_at)
        pl.wait_until(lambda: sum(l == "uart-3f8" for _, l in lines.lines) >= len(sent_at), 5)
        tm.keys("lt", "q")
        pl.wait_until(lambda: "<< Monitor >>" not in tm.row("lt", 1))
        printed = [t for t, line in lines.lines if line == "uart-3f8"]
        latencies = [p - (w + 8 * CHAR_S) for p, w in zip(printed, sent_at)]
        return mean, failed, sorted(latencies)
    finally:
        if server:
            server.terminate()
        tm.kill()
        shark.terminate()
        shark.wait()


def run_socat(work):
    link1, link2 = os.path.join(work, "M"), os.path.join(work, "S")
    relay = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + link1,
                              "pty,raw,echo=0,link=" + link2], stderr=subprocess.DEVNULL)
    server = None
    try:
        if not pl.wait_until(lambda: os.path.exists(link1) and os.path.exists(link2)):
            return None
        server = subprocess.Popen(["/usr/bin/python3", SERVER, link2, "115200"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if server.stdout.readline().strip() != b"ready":
            return None
        return transactions(link1)
    finally:
        if server:
            server.terminate()
        relay.terminate()
        relay.wait()


if not (pl.ours("linetap") and pl.have("socat") and pl.have("tshark")
        and subprocess.run(["/usr/bin/python3", "-c", "import pymodbus"]).returncode == 0):
    pl.note("modbus: needs linetap, socat, tshark and python3-pymodbus")
    sys.exit(0)

def quantile(values, q):
    return values[min(len(values) - 1, int(len(values) * q))] * 1000 if values else None


# tshark -i reads the FIFO through dumpcap, as a capture interface; tshark -r reads it as
# a file that grows.
ours = {"mean": [], "failed": [], "p50 -i": [], "p99 -i": [], "p50 -r": [], "p99 -r": []}
peer = {"mean": [], "failed": []}
for run in range(pl.RUNS):
    for kind in ("linetap", "socat"):
        work = pl.workdir()
        try:
            shark = "-i" if run % 2 == 0 else "-r"
            got = run_linetap(work, shark) if kind == "linetap" else run_socat(work)
        finally:
            subprocess.run(["rm", "-rf", work])
        if got is None:
            pl.note("modbus: %s did not come up (run %d)" % (kind, run + 1))
            continue
        into = ours if kind == "linetap" else peer
        into["mean"].append(None if got[0] is None else got[0] * 1000)
        into["failed"].append(got[1])
        if kind == "linetap":
            lat = got[2]
            into["p50 " + shark].append(quantile(lat, 0.5))
            into["p99 " + shark].append(quantile(lat, 0.99))
            print("  run %d linetap: mean %s ms, failed %d; tshark %s printed %d requests, "
                  "latency p50 %s p99 %s ms" % (run + 1, pl.fmt(into["mean"][-1], 3), got[1],
                                                shark, len(lat), pl.fmt(quantile(lat, 0.5), 1),
                                                pl.fmt(quantile(lat, 0.99), 1)), flush=True)
        else:
            print("  run %d socat: mean %s ms, failed %d" % (run + 1, pl.fmt(into["mean"][-1], 3),
                                                           got[1]), flush=True)

# A read: 8 bytes out, 25 back; a write: 8 and 8. Each frame twice on the line, on average.
relay_ms = 2 * ((8 + 25) + (8 + 8)) / 2 * CHAR_S * 1000
if ours["mean"] and peer["mean"]:
    limit = pl.median(peer["mean"]) + relay_ms + 1
    pl.record("modbus: failed of %d at the master" % TRANSACTIONS, pl.fmt(ours["failed"], 0),
              pl.fmt(peer["failed"], 0), "-", "0", pl.median(ours["failed"]) == 0)
    pl.record("modbus: mean transaction, ms (peer: direct pty pair)", pl.fmt(ours["mean"], 3),
              pl.fmt(peer["mean"], 3), pl.ratio(ours["mean"], peer["mean"]),
              "<= peer + %.2f (relay) + 1" % relay_ms, pl.median(ours["mean"]) <= limit)
    for shark in ("-i", "-r"):
        if not ours["p99 " + shark]:
            continue
        p99 = pl.median(ours["p99 " + shark])
        pl.record("modbus: live trace to tshark %s, p50 ms" % shark, pl.fmt(ours["p50 " + shark], 1),
                  "-", "-", "-", None)
        pl.record("modbus: live trace to tshark %s, p99 ms" % shark, pl.fmt(ours["p99 " + shark], 1),
                  "-", "-", "< 200", p99 is not None and p99 < 200)
