#!/usr/bin/python3
"""A Modbus RTU master for the tests: writes unit 1's registers and reads them back.

    rtu_client.py DEVICE BAUD

Writes register 5 (function 6) and registers 10-12 (function 16), reads 0-19 (function 3)
and 95-104 (past the end of a bank of 100), and prints what it read, one line each:
    read 0-19: 0 0 0 0 0 1234 ...
    read 95-104: exception 2
"""

import sys

from pymodbus.client import ModbusSerialClient
from pymodbus.framer.rtu_framer import ModbusRtuFramer


def main(device, baud):
    client = ModbusSerialClient(port=device, framer=ModbusRtuFramer, baudrate=baud, bytesize=8,
                                parity="N", stopbits=1, timeout=2)
    if not client.connect():
        sys.exit("cannot open " + device)
    for what, answer in (("write 5", client.write_register(5, 1234, slave=1)),
                         ("write 10-12", client.write_registers(10, [7, 8, 9], slave=1))):
        if answer.isError():
            print(what + ": " + str(answer))
    for first, count in ((0, 20), (95, 10)):
        answer = client.read_holding_registers(first, count, slave=1)
        label = "read %d-%d: " % (first, first + count - 1)
        if not answer.isError():
            print(label + " ".join(str(v) for v in answer.registers))
        elif hasattr(answer, "exception_code"):
            print(label + "exception %d" % answer.exception_code)
        else:
            print(label + str(answer))
    client.close()


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
