// linetap on the emulated PC: two COM ports on the demo devices unless told otherwise.
#include "host/run.h"
#include "linetap/linetap.h"

int main(int argc, char** argv) {
    host::ProgramInfo info;
    info.name = "linetap";
    info.screen = host::ScreenUse::kFullScreen;
    info.takes_arguments = false;
    info.options.default_uarts = {host::UartOption{0x3F8, 4, "demo-dte"},
                                  host::UartOption{0x2F8, 3, "demo-dce"}};
    return host::run(argc, argv, info, [](plat::Pc& pc, const host::MachineOptions&) {
        linetap::Linetap lt(pc);
        linetap::run(lt);
    });
}
