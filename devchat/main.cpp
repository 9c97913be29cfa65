#include "devchat/devchat.h"
#include "host/run.h"

int main(int argc, char** argv) {
    host::ProgramSpec program_spec;
    program_spec.name = "devchat";
    program_spec.takes_machine_options = false;
    if (devchat::kConsoleBuild) {
        program_spec.screen = host::ScreenUse::kLines;
        program_spec.stdout_to = plat::StdoutTo::kConsole;
    } else {
        program_spec.screen = host::ScreenUse::kNone;
        program_spec.stdout_to = plat::StdoutTo::kHost;
    }
    return host::run(argc, argv, program_spec, [](plat::Pc& pc, const host::MachineOptions& opts) {
        devchat::Devchat st;
        devchat::devchat_main(pc, opts.rest, st);
    });
}
