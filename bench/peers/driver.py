#!/usr/bin/env python3
"""Driver ports: 16 ports through xios-host and VANTOF16 at 115200 bit/s, with CPU.

Needs the driver's ports as Linux devices (xios-host --ports-dir); until xios-host offers
them there is nothing to measure, and the table says so.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib as pl  # noqa: E402

pl.header("driver ports")
xios, driver = pl.ours("xios-host"), pl.ours("VANTOF16")
usage = b""
if xios:
    usage = subprocess.run([xios, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=30).stdout
if not (xios and driver) or b"--ports-dir" not in usage:
    print("  not available yet", flush=True)
    pl.record("driver: 16 ports at 115200, CPU % of a core", "not available yet", "-", "-",
              "< 10%, zero loss", None)
    pl.note("driver ports: xios-host has no --ports-dir yet, so no Linux program can reach "
            "the driver's ports")
else:
    # The measurement goes here once the ports exist as devices: every port wired to loop,
    # a writer and a reader on each ports/portN, paced at the line rate, CPU of xios-host.
    print("  xios-host offers --ports-dir: this measurement is still to be written", flush=True)
    pl.record("driver: 16 ports at 115200, CPU % of a core", "not measured", "-", "-",
              "< 10%, zero loss", None)
