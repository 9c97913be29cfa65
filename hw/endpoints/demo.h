#pragma once
#include <memory>

#include "hw/endpoint.h"
#include "hw/machine.h"

namespace hw {

// Built-in devices that make the monitor come alive with no hardware.
// The terminal raises DTR and RTS and sends a line now and then.
std::unique_ptr<Endpoint> make_demo_dte(Machine& m);
// The modem raises DSR, CTS and DCD, rings now and then, and answers what it receives.
std::unique_ptr<Endpoint> make_demo_dce(Machine& m);

}  // namespace hw
