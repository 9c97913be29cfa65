#include "boardqc/qc_machine.h"

namespace boardqc {

const char* plug_for(const board_profile& profile) {
    switch (profile.check) {
        case line_check::rts_cts:
            return "loop422";
        case line_check::dtr_dsr:
            return "loop423";
        case line_check::full_rs232:
            break;
    }
    return "loop";
}

bool build_qc_board(hw::Machine& m, const board_profile& profile, const host::MachineOptions& opts,
                    std::string& error) {
    (void)m, (void)profile, (void)opts;
    error = "the board model is not available yet";
    return false;
}

}  // namespace boardqc
