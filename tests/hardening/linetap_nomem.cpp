// linetap as its main() runs it, with every request for memory refused through the
// program's allocation hook: the start-up failure over the real front end.
#include "host/run.h"
#include "linetap/linetap.h"

int main(int argc, char** argv) {
    host::ProgramInfo info;
    info.name = "linetap";
    info.screen = host::ScreenUse::kFullScreen;
    info.takes_arguments = false;
    return host::run(argc, argv, info, [](plat::Pc& pc, const host::MachineOptions&) {
        linetap::Linetap lt(pc);
        lt.allocate = [](std::size_t) -> std::uint8_t* { return nullptr; };
        linetap::run(lt);
    });
}
