#pragma once
// The emulated machine of a QC tester: the profile's board, with the profile's loopback
// plug on every port unless the options say otherwise.
#include <string>

#include "boardqc/boardqc.h"
#include "host/options.h"
#include "hw/machine.h"

namespace boardqc {

// The plug that brings this profile's lines back: loop (RS-232), loop422 or loop423.
const char* plug_for(const board_profile& profile);

// Puts the board on the machine, applying --no-plug and every --fault PORT:KIND (PORT is
// the test's port number). False with a one-line message on a bad fault.
bool build_qc_board(hw::Machine& m, const board_profile& profile, const host::MachineOptions& opts,
                    std::string& error);

}  // namespace boardqc
