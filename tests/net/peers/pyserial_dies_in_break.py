# pyserial's RFC 2217 client that sets break on the line and then dies at once, as a
# client killed mid-session does: the kernel closes its socket, nothing more is said.
# Usage: pyserial_dies_in_break.py PORT
import os
import signal
import sys
import time

import serial

port = int(sys.argv[1])
s = serial.serial_for_url("rfc2217://127.0.0.1:%d" % port, baudrate=9600, timeout=20)
s.break_condition = True
print("break", flush=True)
time.sleep(1)
os.kill(os.getpid(), signal.SIGKILL)
