#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/options.h"
#include "hw/machine.h"

namespace host {

// Puts the UARTs and endpoints that the machine options name onto the machine.
// False with a one-line message in `error` when an option names something unusable.
bool build_devices(hw::Machine& m, const MachineOptions& opts, std::string& error);

// One port group of a QC tester's board profile.
struct QcGroup {
    std::uint16_t base = 0;  // first UART, the others 8 addresses apart
    int uarts = 4;           // 4 or 8
    int irq = 5;
    std::uint16_t vect_port = 0;
};

// Builds a QC tester's board: its groups in profile order, `plug` ("loop", "loop422" or
// "loop423") on every port unless --no-plug, and the --fault options, whose port numbers
// count 1..N across the groups in that order. False with a one-line message on a bad fault.
bool build_qc_board(hw::Machine& m, const std::vector<QcGroup>& groups, const std::string& plug,
                    const MachineOptions& opts, std::string& error);

}  // namespace host
