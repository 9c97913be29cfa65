// One of the four QC testers; BOARDQC_PROFILE names the board profile it is built with.
#include "boardqc/boardqc.h"
#include "boardqc/qc_machine.h"
#include "host/run.h"

#ifndef BOARDQC_PROFILE
#error "BOARDQC_PROFILE must name the board profile, e.g. profile_232x4"
#endif

int main(int argc, char** argv) {
    const boardqc::board_profile& profile = boardqc::BOARDQC_PROFILE;
    host::ProgramSpec program_spec;
    program_spec.name = std::string(profile.name);
    program_spec.screen = host::ScreenUse::kLines;
    program_spec.takes_arguments = false;
    program_spec.hardware = [&profile](hw::Machine& m, const host::MachineOptions& opts,
                               std::string& error) {
        return boardqc::build_qc_board(m, profile, opts, error);
    };
    return host::run(argc, argv, program_spec, [&profile](plat::Pc& pc, const host::MachineOptions&) {
        boardqc::qc_main(pc, profile);
    });
}
