#include "host/host_endpoints.h"

namespace host {

std::unique_ptr<hw::Endpoint> make_pty_endpoint(hw::Machine&, const std::string&, std::string& error) {
    error = "pty endpoints are not available yet";
    return nullptr;
}

std::unique_ptr<hw::Endpoint> make_tty_endpoint(hw::Machine&, const std::string&, std::string& error) {
    error = "host serial devices are not available yet";
    return nullptr;
}

}  // namespace host
