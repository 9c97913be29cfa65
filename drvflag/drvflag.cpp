// Sets this build's flag bit in the first byte of each of the eight per-port records of a
// driver file, in place: only the bytes that change are written, so every other byte of
// the file, its links, owner and mode stay as they were, and a failure loses nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "host/run.h"

#ifndef DRVFLAG_NAME
#error "DRVFLAG_NAME must name the tool"
#endif
#ifndef DRVFLAG_VALUE
#error "DRVFLAG_VALUE must give the flag bit"
#endif

namespace {

constexpr std::uint8_t kFlag = DRVFLAG_VALUE;
constexpr const char* kUsage = "Use : " DRVFLAG_NAME " driver.sys";
constexpr long kTableStart = 169;  // first byte of record 0
constexpr long kRecordSize = 22;
constexpr int kRecords = 8;

[[noreturn]] void err(plat::Pc& pc, const std::string& text) {
    pc.stdout_write(text + "\n");
    pc.exit(1);
}

void drvflag_main(plat::Pc& pc, const std::vector<std::string>& args) {
    if (args.empty()) err(pc, kUsage);
    if (args[0] == "--help" || args[0] == "-h") {
        pc.stdout_write(std::string(kUsage) + "\n");
        pc.exit(0);
    }
    std::vector<long> offsets;
    for (int i = 0; i < kRecords; ++i) offsets.push_back(kTableStart + kRecordSize * i);
    switch (pc.files().patch_or(args[0], offsets, kFlag)) {
        case plat::Files::Patch::kCannotRead:
            err(pc, "File not found.");
        case plat::Files::Patch::kCannotWrite:
            err(pc, "File creation error.");
        case plat::Files::Patch::kDone:
            break;
    }
    pc.exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    host::ProgramInfo info;
    info.name = DRVFLAG_NAME;
    info.screen = host::ScreenUse::kNone;
    info.stdout_to = plat::StdoutTo::kHost;
    info.takes_machine_options = false;
    return host::run(argc, argv, info, [](plat::Pc& pc, const host::MachineOptions& opts) {
        drvflag_main(pc, opts.rest);
    });
}
