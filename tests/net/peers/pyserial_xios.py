# pyserial's RFC 2217 client against a driver port that xios-host serves over TCP, its
# board port wired to a loopback plug. Usage: pyserial_xios.py PORT
import socket
import sys

import serial

port = int(sys.argv[1])
s = serial.serial_for_url("rfc2217://127.0.0.1:%d" % port, baudrate=9600, timeout=20)


def say(*words):
    print(*words, flush=True)


data = bytes(range(256))
s.write(data)
say("loop 9600", int(s.read(len(data)) == data))
s.baudrate = 38400
s.write(data)
say("loop 38400", int(s.read(len(data)) == data))
try:
    s.baudrate = 12345
    say("12345 taken")
except (ValueError, serial.SerialException):
    say("12345 refused")
s.baudrate = 38400
s.rtscts = True
s.write(data)
say("rtscts", int(s.cts), int(s.read(len(data)) == data))
s.rfc2217_set_control(bytes([19]))  # DTR/DSR flow control, which no pty setting selects
other = socket.create_connection(("127.0.0.1", port), timeout=20)
say("second", other.recv(200).decode().strip())
other.close()
s.close()
say("done")
