#pragma once
// The driver's ports served over TCP with the telnet com-port option (RFC 2217), beside
// their ptys: port N at 127.0.0.1:BASE+N, one client at a time. A client's rate, format
// and flow-control requests become the driver's port settings (the rate through the same
// table as a pty's speed), its purges drop what waits in either direction, and the
// board's modem status goes to it as NOTIFY-MODEMSTATE. A plain TCP client gets the bytes
// alone. The bytes go through the port's pty, opened for each client. A port has one user:
// a client that finds its pty open by a Linux program is turned away, and while a client
// holds it the pty refuses every open; each refusal is logged. A client that leaves takes
// its DTR and RTS with it (both on again, as at load).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "edge/socket.h"
#include "hw/endpoint.h"
#include "os/system.h"
#include "xioshost/linux_ports.h"

namespace xioshost {

using os::Processes;
using os::System;

struct TcpPortsOptions {
    int base = 0;  // port N listens at 127.0.0.1:base+N
    // Whether a new client may take a port from the one there, and when a silent one is
    // ended.
    edge::HoldRules rules;
    // The path of port N's pty, which carries its bytes.
    std::function<std::string(int port)> pty_of;
    // The format port N's UART is programmed for now (for answers and log lines).
    std::function<hw::LineFormat(int port)> format_of;
    // Called after a client's request changed a port's settings, with its flow mode.
    std::function<void(int port, int flow_mode)> on_settings;
    // A line to log (a request refused, a client that came or left).
    std::function<void(const std::string& line)> on_note;
};

// The driver's baud index for a bit rate, the one a pty set to that speed gets; -1 when
// the table has none.
int baud_index_for_rate(std::uint32_t rate);

class TcpPorts {
  public:
    TcpPorts(System& sys, LinuxPorts& ptys, TcpPortsOptions opts);
    ~TcpPorts();
    TcpPorts(const TcpPorts&) = delete;
    TcpPorts& operator=(const TcpPorts&) = delete;

    // Listens for ports 0 to ports-1 that the dispatcher accepts and starts their
    // processes. False with `error` set when a port cannot be listened on (nothing is
    // left listening then).
    bool start(int ports, std::string& error);
    int offered() const { return static_cast<int>(ports_.size()); }

  private:
    class Port;
    System& sys_;
    LinuxPorts& ptys_;
    TcpPortsOptions opts_;
    std::vector<std::unique_ptr<Port>> ports_;
};

}  // namespace xioshost
