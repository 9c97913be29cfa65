#!/usr/bin/python3
"""A Modbus RTU slave for the tests: unit 1 with 100 holding registers on a serial device.

    rtu_server.py DEVICE BAUD

Prints "ready" once the device is open, then serves until it is stopped.
"""

import asyncio
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.server import StartAsyncSerialServer


async def main(device, baud):
    registers = ModbusSequentialDataBlock(0, list(range(100)))
    unit = ModbusSlaveContext(hr=registers, zero_mode=True)
    context = ModbusServerContext(slaves={1: unit}, single=False)
    server = await StartAsyncSerialServer(context=context, framer=ModbusRtuFramer,
                                          port=device, baudrate=baud, bytesize=8, parity="N",
                                          stopbits=1, timeout=0.01, defer_start=True)
    await server.start()
    if server.transport is None:
        sys.exit("cannot open " + device)
    print("ready", flush=True)
    await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], int(sys.argv[2])))
