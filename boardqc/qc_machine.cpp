#include "boardqc/qc_machine.h"

#include <vector>

#include "host/devices.h"

namespace boardqc {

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

bool build_qc_board(hw::Machine& m, const board_profile& profile, const host::MachineOptions& opts,
                    std::string& error) {
    std::vector<host::QcGroup> groups;
    for (int gi = 0; gi < profile.group_count; ++gi) {
        const port_group& g = profile.groups[gi];
        groups.push_back(host::QcGroup{g.base, g.uarts, g.irq, g.vect_port});
    }
    return host::build_qc_board(m, groups, plug_for(profile), opts, error);
}

}  // namespace boardqc
