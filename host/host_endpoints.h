#pragma once
#include <memory>
#include <string>

#include "hw/endpoint.h"
#include "hw/machine.h"

namespace host {

// A pseudo-terminal endpoint ("pty" or "pty:LINK"). Prints the slave's path once on
// standard error; makes LINK a symbolic link to it when given. Nullptr with `error` set
// when it cannot be made.
std::unique_ptr<hw::Endpoint> make_pty_endpoint(hw::Machine& m, const std::string& link,
                                                std::string& error);
// A host serial device (any path under /dev/). Nullptr with `error` set when it cannot be
// opened or is not a terminal device.
std::unique_ptr<hw::Endpoint> make_tty_endpoint(hw::Machine& m, const std::string& path,
                                                std::string& error);

// A pty endpoint (others are left as they are) from now on honours the UART's RTS as a
// device with hardware flow control does: while RTS is off nothing more is taken from it.
void honour_rts(hw::Endpoint* endpoint);

// While held, a pty endpoint takes nothing from its pty (what the program at the far end
// writes waits there), and a network endpoint keeps what its peer sends, until
// the program on the machine listens to the line (a live mode that starts once the link
// or the connection is there already). Others are left as they are.
void hold_until_listened(hw::Endpoint* endpoint, bool hold);

}  // namespace host
