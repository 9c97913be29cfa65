# Two pyserial RFC 2217 clients on the two ports of linetap's monitor mode: the first one
# raises RTS and DTR, the second sees CTS and DSR rise; then a few bytes each way.
# Usage: pyserial_relay.py PORT1 PORT2
import sys
import time

import serial


def opened(port):
    s = serial.serial_for_url("rfc2217://127.0.0.1:%d" % port, do_not_open=True, timeout=20)
    s.rts = False
    s.dtr = False
    s.open()
    return s


def settle(what, deadline=30):
    end = time.monotonic() + deadline
    while not what() and time.monotonic() < end:
        time.sleep(0.02)


one = opened(int(sys.argv[1]))
two = opened(int(sys.argv[2]))
settle(lambda: not two.cts and not two.dsr)
print("before", int(two.cts), int(two.dsr), flush=True)
one.rts = True
one.dtr = True
settle(lambda: two.cts and two.dsr)
print("after", int(two.cts), int(two.dsr), flush=True)
one.write(b"hello from one")
print("two got", two.read(14).decode(), flush=True)
two.write(b"and back")
print("one got", one.read(8).decode(), flush=True)
