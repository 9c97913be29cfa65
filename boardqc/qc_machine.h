#pragma once
// The emulated machine of a QC tester, as the runner builds it (host::build_qc_board): the
// profile's port groups as board layouts, and the loopback plug that brings its lines back.
#include <vector>

#include "boardqc/boardqc.h"
#include "hw/board.h"

namespace boardqc {

// The profile's groups in profile order.
std::vector<hw::BoardLayout> qc_layout(const board_profile& profile);
// The plug that brings this profile's lines back: loop (RS-232), loop422 or loop423.
const char* plug_for(const board_profile& profile);

}  // namespace boardqc
