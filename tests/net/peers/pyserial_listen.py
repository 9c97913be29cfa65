# pyserial's RFC 2217 client against a UART served by rfc2217-listen. The program on the
# UART echoes what it gets, answers a byte that arrives with an error by "E", and at the
# markers 01 and 02 sends back its modem status register. Usage: pyserial_listen.py PORT
import sys

import serial

port = int(sys.argv[1])
s = serial.serial_for_url("rfc2217://127.0.0.1:%d" % port, baudrate=9600, timeout=20)


def say(*words):
    print(*words, flush=True)


say("open", int(s.cts), int(s.dsr), int(s.cd))
data = bytes(range(256)) * 2
s.write(data)
say("echo", int(s.read(len(data)) == data))
s.rts = False
s.write(b"\x01")
say("msr-rts-off", s.read(1).hex())
s.dtr = False
s.write(b"\x02")
say("msr-dtr-off", s.read(1).hex())
s.baudrate = 19200
s.write(b"\x55" * 8)
say("at-19200", s.read(8).decode("ascii", "replace"))
s.close()
say("done")
