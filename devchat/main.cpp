/*
 * Describes devchat to the host runner and hands it a callback that runs the program on a fresh
 * state; the build kind picks line screen and console output, or neither.
 */
#include "devchat/devchat.h"
#include "host/run.h"

int main(int argc, char** argv) {
    host::ProgramInfo info;
    info.name = "devchat";
    info.takes_machine_options = false;
    if (devchat::kConsoleBuild) {
        info.screen = host::ScreenUse::kLines;
        info.stdout_to = plat::StdoutTo::kConsole;
    } else {
        info.screen = host::ScreenUse::kNone;
        info.stdout_to = plat::StdoutTo::kHost;
    }
    return host::run(argc, argv, info, [](plat::Pc& pc, const host::MachineOptions& opts) {
        devchat::Devchat st;
        devchat::devchat_main(pc, opts.rest, st);
    });
}
