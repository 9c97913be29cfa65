#include "devchat/devchat.h"
#include "host/run.h"

int main(int argc, char** argv) {
    host::ProgramSpec spec;
    spec.name = "devchat";
    spec.takes_machine_options = false;
    if (devchat::kConsoleBuild) {
        spec.screen = host::ScreenUse::kLines;
        spec.stdout_to = plat::StdoutTo::kConsole;
    } else {
        spec.screen = host::ScreenUse::kNone;
        spec.stdout_to = plat::StdoutTo::kHost;
    }
    return host::run(argc, argv, spec, [](plat::Pc& pc, const host::MachineOptions& opts) {
        devchat::Devchat st;
        devchat::devchat_main(pc, opts.rest, st);
    });
}
