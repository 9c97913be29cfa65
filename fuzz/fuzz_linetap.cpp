// linetap from its start on the demo devices (or loop plugs), driven by a random key
// stream with pauses in which machine time passes, then a fixed way out that reaches Quit
// from the menus, dialogs, Help and the live modes. No crash and no leak; a run that ends
// by Quit ends with status 0 on the cleared screen Quit leaves. The key count and the
// machine time are bounded, so one input stays quick.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/devices.h"
#include "linetap/linetap.h"
#include "run_dir.h"
#include "testing/harness.h"

namespace {

constexpr std::size_t kMaxKeys = 256;
constexpr hw::Micros kMaxMachineTime = 120 * hw::kSecond;

// The keys a person uses in this program, so most of the input lands on something: plain
// keys, then extended ones by scan code (arrows, PgUp, PgDn, Home, End, F1-F5, Del).
constexpr char kPlainKeys[] = "\r\x1b\t \b01238faxynHPKM";
constexpr std::uint8_t kScans[] = {72, 80, 75, 77, 73, 81, 71, 79, 59, 60, 61, 62, 63, 83};
constexpr std::size_t kPlainKinds = sizeof kPlainKeys - 1;
constexpr std::size_t kKeyKinds = kPlainKinds + sizeof kScans;

std::string key_for(std::uint8_t pick) {
    const std::size_t k = pick % kKeyKinds;
    if (k < kPlainKinds) return std::string(1, kPlainKeys[k]);
    return std::string{'\0', static_cast<char>(kScans[k - kPlainKinds])};
}

// Esc out of whatever is open, Right into Help and Left back to the menu with its first
// item selected, Up to Quit, Enter; a few times over for nested dialogs.
std::string quit_keys() {
    const std::string once = std::string("\x1b\x1b\x1b") + std::string("\0M", 2) +
                             std::string("\0K", 2) + std::string("\0H", 2) + "\r";
    return once + once + once + once;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    fuzz::enter_run_dir();

    testing_support::Harness h;
    host::MachineOptions opts;
    if (data[0] & 1) {
        opts.uarts = {{0x3F8, 4, "demo-dte"}, {0x2F8, 3, "demo-dce"}};
    } else {
        opts.uarts = {{0x3F8, 4, "loop"}, {0x2F8, 3, "loop"}};
    }
    linetap::Linetap lt(h.pc());
    std::string error;
    if (!host::build_devices(h.machine(), opts, error)) std::abort();

    // Half the inputs start from a finished setup (both COM ports, the line settings as
    // they stand), so the live modes and their dialogs are a few keys away.
    std::string keys = data[0] & 2 ? "\r03f8\r\r02f8\r\r\r\r\r\r\r\r" : "";
    for (std::size_t i = 1; i < size && i <= kMaxKeys; ++i) {
        if (data[i] == 0x7F) {
            // A pause: machine time passes with the keys so far taken (a live mode runs on).
            h.keys(keys).pause(200 * hw::kMillisecond);
            keys.clear();
            continue;
        }
        // Bytes with the top bit set type themselves; the others pick a key of the program.
        keys +=
            data[i] & 0x80 ? std::string(1, static_cast<char>(data[i] & 0x7F)) : key_for(data[i]);
    }
    h.keys(keys + quit_keys());
    h.machine().at(
        kMaxMachineTime, [] { throw hw::Halt{"machine time is up"}; }, true);

    const int status = h.run([&](plat::Pc&) { linetap::run(lt); });
    if (status != 0 && status != -1) std::abort();
    if (status == 0) {
        const hw::Console& con = h.machine().console();
        for (int row = 1; row <= hw::Console::kRows; ++row)
            for (int col = 1; col <= hw::Console::kCols; ++col)
                if (con.cell(col, row).ch != ' ' || con.cell(col, row).attr != 0x07) std::abort();
    }
    return 0;
}
