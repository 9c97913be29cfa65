"""Shared helpers of the peer comparison scripts (imported, not run).

Every measurement is taken on this machine in the same run as the peer it is compared with;
the rows go to the file named by $LT_RESULTS, and bench/run.sh prints them as one table.
Nothing here fails: a figure that misses its target is reported, not asserted.
"""

import os
import pty
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import tty

BIN = os.path.abspath(os.environ.get("LT_BIN", "build/bin"))
RUNS = int(os.environ.get("BENCH_RUNS", "3"))
LINE_BYTES_PER_S = 115200 / 10  # 8N1: ten bits a byte


def have(cmd):
    return shutil.which(cmd) is not None


def ours(name):
    path = os.path.join(BIN, name)
    return path if os.access(path, os.X_OK) else None


def ensure_pkg(*names):
    """Installs the Debian packages that are missing (the peers); quiet on success."""
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run(["bash", "-c", '. "$0/lib.sh" && ensure_pkg "$@"', here, *names])


# --- figures -------------------------------------------------------------------------------


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def spread(values):
    """Half the range of the runs: the median is give or take this much."""
    values = [v for v in values if v is not None]
    return (max(values) - min(values)) / 2 if len(values) > 1 else 0.0


def fmt(values, digits=1):
    """'median ±spread' of a list of run results, or a single figure."""
    if values is None:
        return "-"
    if not isinstance(values, (list, tuple)):
        return "%.*f" % (digits, values)
    m = median(values)
    if m is None:
        return "-"
    if len(values) == 1:
        return "%.*f" % (digits, m)
    return "%.*f ±%.*f" % (digits, m, digits, spread(values))


def ratio(a, b):
    a = median(a) if isinstance(a, (list, tuple)) else a
    b = median(b) if isinstance(b, (list, tuple)) else b
    if a is None or b is None:
        return "-"
    if b == 0:
        return "=" if a == 0 else "inf"
    return "%.2f" % (a / b)


def record(measurement, ours_value, peer_value, ratio_text, target, met):
    """One row of the final table; also printed at once."""
    met_text = "-" if met is None else ("yes" if met else "NO")
    cells = [measurement, ours_value, peer_value, ratio_text, target, met_text]
    print("  %-46s %16s %16s %7s  %-30s %s" % tuple(cells), flush=True)
    path = os.environ.get("LT_RESULTS")
    if path:
        with open(path, "a") as f:
            f.write("\t".join(str(c).replace("\t", " ") for c in cells) + "\n")


def note(text):
    """A line under the table (what was skipped and why)."""
    print("  " + text, flush=True)
    path = os.environ.get("LT_RESULTS")
    if path:
        with open(path, "a") as f:
            f.write("#\t" + text + "\n")


def unmatched(sent, got):
    """Bytes sent that did not arrive, or arrived changed: what came is matched against the
    stream in order, so one lost byte does not spoil the rest."""
    i = matched = 0
    for b in got:
        j = sent.find(b, i, i + 4096)
        if j < 0:
            continue  # a byte that was never sent
        matched += 1
        i = j + 1
    return len(sent) - matched


# --- processes -----------------------------------------------------------------------------


def cpu_and_switches(pid):
    """CPU time in seconds (every thread, nanosecond counters) and context switches so far."""
    cpu_ns = 0
    switches = 0
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return None
    for t in tasks:
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, t)) as f:
                cpu_ns += int(f.read().split()[0])
            with open("/proc/%d/task/%s/status" % (pid, t)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
        except (OSError, ValueError, IndexError):
            pass
    return cpu_ns / 1e9, switches


def sample_many(pids, secs):
    """CPU ms and switches of each pid over the same `secs` seconds: {pid: (ms, switches)}."""
    before = {p: cpu_and_switches(p) for p in pids}
    time.sleep(secs)
    out = {}
    for p in pids:
        a, b = before[p], cpu_and_switches(p)
        out[p] = None if a is None or b is None else ((b[0] - a[0]) * 1000, b[1] - a[1])
    return out


def wait_until(cond, secs=30, step=0.05):
    end = time.monotonic() + secs
    while time.monotonic() < end:
        try:
            if cond():
                return True
        except OSError:
            pass
        time.sleep(step)
    return False


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on now."""
    import socket

    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """Whether something listens on 127.0.0.1:port (the kernel's table: no connection made)."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            cells = line.split()
            if int(cells[1].split(":")[1], 16) == port and cells[3] == "0A":
                return True
    return False


def raw_pty():
    """A pty pair in raw mode: (master fd, slave fd, slave path); the master is non-blocking."""
    m, s = pty.openpty()
    tty.setraw(s)
    os.set_blocking(m, False)
    return m, s, os.ttyname(s)


def open_raw(path):
    import termios

    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    attrs = termios.tcgetattr(fd)
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[6][termios.VMIN] = 1
    attrs[6][termios.VTIME] = 0
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    return fd


class Tmux:
    """A private tmux server; each program runs exec'd as its pane's process."""

    def __init__(self, workdir):
        self.sock = os.path.join(workdir, "tmux.sock")

    def cmd(self, *args, check=False):
        r = subprocess.run(["tmux", "-S", self.sock, "-f", "/dev/null", *args],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return r.stdout

    def start(self, name, argv, cwd=None, cols=80, rows=25):
        line = "exec " + " ".join(shlex.quote(a) for a in argv)
        if cwd:
            line = "cd %s && %s" % (shlex.quote(cwd), line)
        self.cmd("new-session", "-d", "-s", name, "-x", str(cols), "-y", str(rows), line)
        out = self.cmd("list-panes", "-t", name, "-F", "#{pane_pid}").strip()
        return int(out) if out.isdigit() else None

    def keys(self, name, *keys):
        self.cmd("send-keys", "-t", name, *keys)

    def screen(self, name):
        return self.cmd("capture-pane", "-p", "-t", name)

    def row(self, name, n):
        rows = self.screen(name).split("\n")
        return rows[n - 1] if n <= len(rows) else ""

    def shows(self, name, row, text, secs=30):
        return wait_until(lambda: text in self.row(name, row), secs)

    def kill(self):
        self.cmd("kill-server")


def linetap_setup_115200(tm, name):
    """From the main menu through Setup: ports 03F8 (IRQ 4) and 02F8 (IRQ 3), 115200 bit/s,
    8 data bits, 1 stop bit, no parity; back at the menu. False when a screen did not come."""
    steps = [
        ((66, 1), "Setup the UART", []),
        ((27, 5), "*** UART SETUP ***", ["Enter"]),
        ((45, 7), " 4", ["0", "3", "F", "8", "Enter"]),
        ((45, 9), " 3", ["Enter", "0", "2", "F", "8", "Enter"]),
        ((35, 11), "50", ["Enter"]),
        ((35, 11), "115200", ["Up"]),  # the list wraps: one step up from 50
        ((37, 13), "8", ["Enter", "Down", "Down", "Down"]),
        ((39, 17), "N", ["Enter", "Enter", "Down"]),
    ]
    for (_, row), text, keys in steps:
        if keys:
            tm.keys(name, *keys)
        if not tm.shows(name, row, text):
            return False
    tm.keys(name, "Enter", "Enter")
    return wait_until(lambda: "*** UART SETUP ***" not in tm.row(name, 5))


def linetap_go_monitor(tm, name, files=None):
    """Go Monitor from the menu: the summary, OK, then the two capture files or F1 (go on
    without saving). True once "<< Monitor >>" is up."""
    tm.keys(name, "Down", "Down", "Down")
    if not tm.shows(name, 1, "Monitor both devices"):
        return False
    tm.keys(name, "Enter")
    if not tm.shows(name, 11, "115200 bps"):
        return False
    tm.keys(name, "Tab", "Enter")
    if not tm.shows(name, 6, " Save File As "):
        return False
    if files:
        for f in files:
            tm.keys(name, *list(f), "Enter")
        tm.keys(name, "Enter")
    else:
        tm.keys(name, "F1")
    return tm.shows(name, 1, "<< Monitor >>")


def workdir():
    return tempfile.mkdtemp(prefix="lt-peers-")


def header(title):
    print("== " + title, flush=True)
    sys.stdout.flush()
