/*
 * Derives from a board profile what the emulated machine needs: one board layout per port group,
 * and the loopback plug matching the modem lines that the profile checks.
 */
#include "boardqc/qc_machine.h"

namespace boardqc {

std::vector<hw::BoardLayout> qc_layout(const board_profile& profile) {
    std::vector<hw::BoardLayout> groups;
    for (int gi = 0; gi < profile.group_count; ++gi) {
        const port_group& g = profile.groups[gi];
        // Initialised by position, so the order must follow hw::BoardLayout's fields.
        groups.push_back(hw::BoardLayout{g.base, g.uarts, g.irq, g.vect_port, g.type});
    }
    return groups;
}

const char* plug_for(const board_profile& profile) {
    switch (profile.line_check) {
        case line_check_kind::rts_cts:
            return "loop422";
        case line_check_kind::dtr_dsr:
            return "loop423";
        case line_check_kind::full_rs232:
            break;
    }
    return "loop";
}

}  // namespace boardqc
