#include "host/devices.h"

namespace host {

bool build_devices(hw::Machine& m, const MachineOptions& opts, std::string& error) {
    (void)m;
    if (!opts.uarts.empty()) {
        error = "serial ports are not available yet";
        return false;
    }
    return true;
}

}  // namespace host
