// One of the four QC testers; BOARDQC_PROFILE names the board profile it is built with.
#include "boardqc/boardqc.h"
#include "boardqc/qc_machine.h"
#include "host/devices.h"
#include "host/run.h"

#ifndef BOARDQC_PROFILE
#error "BOARDQC_PROFILE must name the board profile, e.g. profile_232x4"
#endif

int main(int argc, char** argv) {
    // Held by pointer: a reference to the constant table would need no capture for clang
    // and one for GCC.
    const boardqc::board_profile* profile = &boardqc::BOARDQC_PROFILE;
    host::ProgramInfo info;
    info.name = std::string(profile->name);
    info.screen = host::ScreenUse::kLines;
    info.takes_arguments = false;
    info.options.qc_board = true;
    // For a factory script: the status says whether the board passed.
    bool exit_status = false;
    info.options.program_options = {
        {"--exit-status", "", "exit with status 1 when the run counted errors (else 0)",
         [&exit_status](const std::string&, std::string&) { return exit_status = true; }},
    };
    info.hardware = [profile](hw::Machine& m, const host::MachineOptions& opts,
                              std::string& error) {
        return host::build_qc_board(m, boardqc::qc_layout(*profile), boardqc::plug_for(*profile),
                                    opts, error);
    };
    return host::run(argc, argv, info,
                     [profile, &exit_status](plat::Pc& pc, const host::MachineOptions&) {
                         if (boardqc::qc_main(pc, *profile) > 0 && exit_status) pc.exit(1);
                     });
}
