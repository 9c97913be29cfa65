#pragma once
#include <functional>
#include <string>
#include <vector>

#include "host/frontend.h"
#include "host/options.h"
#include "platform/pc.h"

namespace host {

// What the runner needs to know of a program.
struct ProgramInfo {
    std::string name;
    ScreenUse screen = ScreenUse::kFullScreen;
    plat::StdoutTo stdout_to = plat::StdoutTo::kConsole;
    // The first lines of --help; "Usage: NAME [options] [machine options]" when empty
    // ("[options]" only for a program with options of its own).
    std::string usage;
    // The program's own options, its default UARTs and whether it has a QC tester's board
    // (--fault, --no-plug).
    OptionSet options;
    // Extra hardware a program brings (a QC tester's board, xios-host's boards), built after
    // the UARTs of the options; false with a one-line `error` on failure.
    std::function<bool(hw::Machine&, const MachineOptions&, std::string& error)> hardware;
    bool takes_machine_options = true;
    // False for a program whose command line carries nothing for it: an unknown "--" word
    // there is a mistyped machine option and is refused; other words are left alone, as
    // the program ignores them.
    bool takes_arguments = true;
    // For a program that ends on its own when asked (xios-host stops its system): a
    // request to end from outside (SIGTERM, SIGINT, SIGUSR1 ...) calls this with the
    // signal instead of ending the program where it is with 128 + N.
    std::function<void(int sig)> on_end_request;
    // Asked once the options are read, before anything is built: the program may refuse
    // the run (false, with a one-line `error`: exit 2), or change how this run meets its
    // user (`screen`, `on_end_request` of `run`, a copy of this info).
    std::function<bool(const MachineOptions& opts, ProgramInfo& run, std::string& error)>
        on_options;
};

// The whole life of one program run from a Linux command line: machine options, the
// emulated machine and its devices, the terminal, the program, and a clean way out.
// Returns the process exit status: the program's own, 2 for bad options or devices,
// kInputEndedStatus when standard input ended while the program waited for a key, 128 + N
// when signal N ended it.
constexpr int kInputEndedStatus = 3;
int run(int argc, char** argv, const ProgramInfo& info,
        const std::function<void(plat::Pc&, const MachineOptions&)>& program);

}  // namespace host
