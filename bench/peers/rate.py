#!/usr/bin/env python3
"""linetap in monitor mode at 115200 8N1 over two ptys, one direction at a time, with the
feeder keeping the far end's pty full (far more on offer than the line carries): the rate
at which bytes come out at the other side, from the first byte to the last of RATE_BYTES
(57600), against the line's 11520 B/s."""
import os
import select
import time

import peerlib as pl

count = int(os.environ.get("RATE_BYTES", "57600"))
pl.header("line rate with more on offer: %d bytes one way at a time through monitor mode" % count)
pl.ensure_pkg("tmux")


def one_way(src, dst):
    data = bytes((0x21 + i % 94) for i in range(count))
    sent, got = 0, bytearray()
    first = last = None
    deadline = time.monotonic() + 10 + 3 * count / pl.LINE_BYTES_PER_S
    while len(got) < count and time.monotonic() < deadline:
        if sent < count:
            try:
                sent += os.write(src, data[sent:sent + 4096])
            except BlockingIOError:
                pass
        select.select([dst], [], [], 0.01)
        try:
            while True:
                chunk = os.read(dst, 65536)
                if not chunk:
                    break
                if first is None:
                    first = time.monotonic()
                got += chunk
                last = time.monotonic()
        except (BlockingIOError, OSError):
            pass
    if len(got) < 2 or bytes(got) != data[:len(got)] or len(got) < count:
        return None
    return (len(got) - 1) / (last - first)


def main():
    if not os.path.exists(pl.ours("linetap")):
        pl.note("line rate: linetap not built")
        return
    work = pl.workdir()
    l1, l2 = os.path.join(work, "L1"), os.path.join(work, "L2")
    tm = pl.Tmux(work)
    tm.start("lt", [pl.ours("linetap"), "--com1", "pty:" + l1, "--com2", "pty:" + l2], cwd=work)
    try:
        if not (pl.linetap_setup_115200(tm, "lt") and pl.linetap_go_monitor(tm, "lt")):
            pl.note("line rate: linetap did not come up in monitor mode")
            return
        if not pl.wait_until(lambda: os.path.exists(l1) and os.path.exists(l2)):
            pl.note("line rate: the pty links did not appear")
            return
        a, b = pl.open_raw(l1), pl.open_raw(l2)
        line = pl.LINE_BYTES_PER_S
        for name, src, dst in (("1 to 2", a, b), ("2 to 1", b, a)):
            r = one_way(src, dst)
            if r is None:
                pl.note("line rate %s: bytes lost, changed or not all through" % name)
                continue
            pl.record("rate %s, more on offer, B/s" % name, "%.0f" % r, "%d" % line,
                      "%.3f" % (r / line), "<= %d and >= %d" % (line, int(0.99 * line)),
                      0.99 * line <= r <= line * 1.001)
        os.close(a)
        os.close(b)
    finally:
        tm.kill()


main()
