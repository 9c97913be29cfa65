#pragma once
#include <memory>

#include "hw/endpoint.h"
#include "hw/machine.h"

namespace hw {

// Built-in devices that make the monitor come alive with no hardware.
// The terminal raises DTR and RTS and, while the UART's DTR and RTS are on, dials and
// sends a line every few seconds.
std::unique_ptr<Endpoint> make_demo_dte(Machine& m);
// The modem raises DSR, CTS and DCD, rings now and then while the UART's DTR is on, and
// answers what it receives.
std::unique_ptr<Endpoint> make_demo_dce(Machine& m);
// A Modbus RTU master that reads holding registers 0-9 of unit 1 once a second and then
// writes register 0 with a counter.
std::unique_ptr<Endpoint> make_demo_modbus_master(Machine& m);
// A Modbus RTU slave, unit 1, with 100 holding registers (functions 3, 6 and 16).
std::unique_ptr<Endpoint> make_demo_modbus_slave(Machine& m);

}  // namespace hw
