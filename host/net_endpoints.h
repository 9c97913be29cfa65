#pragma once
// Serial lines carried over TCP with the telnet com-port option (RFC 2217).
#include <cstdint>
#include <memory>
#include <string>

#include "edge/socket.h"
#include "hw/endpoint.h"
#include "hw/machine.h"

namespace host {

// HOST:PORT or [ADDR:]PORT as a command line writes them. `host` is what stands before
// the last colon (brackets taken off an IPv6 address), empty when there is no colon.
// False with a one-line `error` when the port is not a number from `min_port` to 65535.
struct NetAddress {
    std::string host;
    std::uint16_t port = 0;
};
bool parse_net_address(const std::string& text, bool host_required, int min_port, NetAddress& out,
                       std::string& error);

// The words after a listening address that say who may hold the line ("kick",
// "idle=SECONDS", comma-separated); false with a one-line `error`. kHoldRulesHelp says
// what they do, to follow a help line.
bool parse_hold_rules(const std::string& words, edge::HoldRules& rules, std::string& error);
extern const char* const kHoldRulesHelp;

// "rfc2217:HOST:PORT": the UART's line is a port on a com-port server. The rate, format,
// DTR, RTS and break the program sets go to the server; its modem and line state come
// back. A server whose first word is no telnet (or that says nothing of its own) is a
// plain TCP port: every byte as it is, no telnet from us. Nullptr with `error` when HOST
// cannot be resolved. A server that cannot be reached, or a connection that is lost,
// leaves the line quiet with every input off until a new connection is made (tried
// again and again, the pause doubling from 0.5 to 10 s), each said once on standard error.
std::unique_ptr<hw::Endpoint> make_rfc2217_endpoint(hw::Machine& m, const NetAddress& server,
                                                    std::string& error);
// While held, a network endpoint (others are left as they are) keeps what its server or
// client sends for the line until the program on the machine listens to it; the session
// with the peer goes on meanwhile.
void hold_server_until_listened(hw::Endpoint* endpoint, bool hold);
// "tcp:HOST:PORT": the same, a plain TCP port on purpose.
std::unique_ptr<hw::Endpoint> make_tcp_endpoint(hw::Machine& m, const NetAddress& server,
                                                std::string& error);

// "rfc2217-listen:[ADDR:]PORT": the UART's line served to one client at a time, as a
// null-modem cable over the network (the client's DTR drives DSR and DCD, its RTS drives
// CTS; the UART's DTR and RTS are the client's DSR and CTS). ADDR defaults to 127.0.0.1;
// port 0 takes a free one. Where it listens is said once on standard error. A client that
// leaves takes its end of the cable with it (break off, inputs off); `rules` say whether
// a new client may take the line and when a silent one is ended. Nullptr with `error`
// when it cannot listen there.
std::unique_ptr<hw::Endpoint> make_rfc2217_listen_endpoint(hw::Machine& m, const NetAddress& at,
                                                           std::string& error,
                                                           const edge::HoldRules& rules = {});

}  // namespace host
