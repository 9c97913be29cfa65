#pragma once
#include <string>

#include "host/options.h"
#include "hw/machine.h"

namespace host {

// Puts the UARTs and endpoints that the machine options name onto the machine.
// False with a one-line message in `error` when an option names something unusable.
bool build_devices(hw::Machine& m, const MachineOptions& opts, std::string& error);

}  // namespace host
