#pragma once
// The kinds of endpoint a machine option can plug into a UART (--com1 EP, --uart HEX:IRQ=EP,
// xios-host's --port N=EP), one row each, and the one place that makes them.
//
// An endpoint is written NAME or NAME:ARG; a kind whose name ends in '/' takes every path
// under it ("/dev/" takes /dev/ttyUSB0) and gets the whole path as its argument.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hw/endpoint.h"
#include "hw/machine.h"
#include "hw/uart.h"

namespace host {

// One UART connector to be plugged: the endpoint as written and how messages begin for it
// ("endpoint 'loop' for the UART at 3F8", "--port 3=loop").
struct Socket {
    std::string endpoint;
    std::string what;
    // The command line's words for it, for a message that says what to write: what gives
    // it an endpoint ("--com2 ", "--port 1=") and how a cable names it ("2F8", "1").
    std::string option;
    std::string cable_name;
    // The program's default (linetap's demo devices, xios-host's loop plugs): a cable
    // written at another socket takes its place.
    bool by_default = false;
};

// What a kind's constructor is given besides its argument: the machine, and the other
// sockets of the same command line for a kind that joins two of them (a cable).
struct Plugging {
    // Which socket a cable's ARG names (an address, a port number), or -1 with `error` set.
    using FindPeer = std::function<int(const std::string& arg, std::string& error)>;
    hw::Machine& machine;
    const std::vector<Socket>& sockets;
    FindPeer find_peer;                  // empty where no socket can be named
    std::vector<hw::Endpoint*> plugged;  // what each socket has been given so far
    int self = -1;                       // the socket being made
};

// One kind of endpoint.
struct EndpointKind {
    const char* name;   // "loop", "pty", "cable", "/dev/"
    const char* usage;  // as --help shows it: "pty, pty:LINK"
    const char* help;   // its line in --help
    // Checks what follows "NAME:" (nullopt when the endpoint is the bare name) before
    // anything of the command line is made; false with a one-line `error`.
    bool (*parse)(const std::optional<std::string>& arg, std::string& error);
    // Makes the endpoint (the argument passed `parse`); nullptr with a one-line `error`.
    std::unique_ptr<hw::Endpoint> (*make)(Plugging& p, const std::optional<std::string>& arg,
                                          std::string& error);
};

// The parse of a kind that takes no argument.
bool no_argument(const std::optional<std::string>& arg, std::string& error);

// Every kind, in the order --help lists them. Each row is defined with its endpoint.
extern const EndpointKind kNoneKind, kLoopKind, kLoop422Kind, kLoop423Kind, kCableKind,
    kDemoDteKind, kDemoDceKind, kDemoModbusMasterKind, kDemoModbusSlaveKind, kPtyKind, kTtyKind,
    kRfc2217Kind, kTcpKind, kRfc2217ListenKind;
inline const EndpointKind* const kEndpointKinds[] = {
    &kNoneKind,
    &kLoopKind,
    &kLoop422Kind,
    &kLoop423Kind,
    &kCableKind,
    &kDemoDteKind,
    &kDemoDceKind,
    &kDemoModbusMasterKind,
    &kDemoModbusSlaveKind,
    &kPtyKind,
    &kTtyKind,
    &kRfc2217Kind,
    &kTcpKind,
    &kRfc2217ListenKind,
};

// For the endpoints' own messages: how they name a UART ("UART 3F8"), and one line for
// the person running the program, for what an endpoint has to tell as it runs. It goes
// where the machine's `on_message` sends it (the runner holds it while the screen is up;
// see host/messages.h), or straight to standard error under the program's name.
// `again_after`: told once more when the screen is gone (a pty's name).
std::string uart_name(const hw::Uart& u);
void say(const hw::Uart& uart, const std::string& line, bool again_after = false);
void say(hw::Machine& m, const std::string& line);

// Makes the endpoints of `sockets`, each owned by the machine, into `plugged` (one per
// socket): those the user wrote in order, then the defaults that no cable has taken.
// Every socket's kind and argument are checked before the first is made. False with
// "WHAT: why" in `error`.
bool make_endpoints(hw::Machine& m, const std::vector<Socket>& sockets,
                    Plugging::FindPeer find_peer, std::vector<hw::Endpoint*>& plugged,
                    std::string& error);

}  // namespace host
