#pragma once
// devchat: a plain terminal over a named character device. Keys go to the device, device
// bytes to the standard output (or, in the console build, to the screen) until Ctrl-Z.
#include <cstdint>
#include <string>
#include <vector>

#include "hw/keys.h"
#include "platform/pc.h"

namespace devchat {

#ifndef DEVCHAT_CONSOLE
#define DEVCHAT_CONSOLE 0
#endif
// The console build writes through the console layer and reads the BIOS keyboard; the
// stream build uses the standard input and output.
constexpr bool kConsoleBuild = DEVCHAT_CONSOLE != 0;

using hw::keys::kCtrlZ;

struct Devchat {
    int dev = -1;          // the device's handle
    std::uint8_t ch = 0;   // the byte read from the device
    std::uint8_t key = 0;  // the key typed
};

// Runs the program on its arguments (the words after its name); ends through pc.exit.
[[noreturn]] void devchat_main(plat::Pc& pc, const std::vector<std::string>& args, Devchat& st);

}  // namespace devchat
