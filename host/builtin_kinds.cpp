// The endpoint kinds that are emulated hardware: no connection, the loopback plugs, the
// null-modem cable between two UARTs and the demo devices.
#include "host/endpoint_kinds.h"
#include "hw/endpoints/demo.h"
#include "hw/endpoints/plugs.h"

namespace host {

namespace {

using Arg = std::optional<std::string>;

// The makers share one signature so that an EndpointKind can hold any of them; a parameter without
// a name is one the kind has no use for.
std::unique_ptr<hw::Endpoint> make_none(Plugging&, const Arg&, std::string&) {
    return hw::make_no_endpoint();
}

// The plug kind is a template argument because a maker has no parameter to carry it; each
// instantiation is a plain function that a table entry can point to.
template <hw::PlugKind Kind>
std::unique_ptr<hw::Endpoint> make_loop(Plugging&, const Arg&, std::string&) {
    return hw::make_loop_plug(Kind);
}

std::unique_ptr<hw::Endpoint> make_demo_dte(Plugging& p, const Arg&, std::string&) {
    return hw::make_demo_dte(p.machine);
}

std::unique_ptr<hw::Endpoint> make_demo_dce(Plugging& p, const Arg&, std::string&) {
    return hw::make_demo_dce(p.machine);
}

std::unique_ptr<hw::Endpoint> make_modbus_master(Plugging& p, const Arg&, std::string&) {
    return hw::make_demo_modbus_master(p.machine);
}

std::unique_ptr<hw::Endpoint> make_modbus_slave(Plugging& p, const Arg&, std::string&) {
    return hw::make_demo_modbus_slave(p.machine);
}

// Checks only that an argument is there, whatever its text. make_cable dereferences it without a
// test and relies on this having passed; whether the text names a UART comes out in find_peer.
bool parse_cable(const Arg& arg, std::string& error) {
    if (arg) return true;
    error = "expected cable:ADDR (see --help)";
    return false;
}

// Both ends at once. The far socket must have nothing, a cable back to this one, or only
// the program's default, which the cable takes the place of.
std::unique_ptr<hw::Endpoint> make_cable(Plugging& p, const Arg& arg, std::string& error) {
    // The result indexes both p.sockets and p.plugged, or is negative for no peer. An empty
    // find_peer counts as no peer, and the general message below is used only when the lookup gave
    // no reason of its own.
    int far = p.find_peer ? p.find_peer(*arg, error) : -1;
    if (far < 0) {
        if (error.empty()) error = "no other UART to reach";
        return nullptr;
    }
    if (far == p.self) {
        error = "a cable from a UART to itself";
        return nullptr;
    }
    const Socket& far_end = p.sockets[static_cast<std::size_t>(far)];
    const Socket& near_end = p.sockets[static_cast<std::size_t>(p.self)];
    const std::string& far_text = far_end.endpoint;
    // A failed lookup of the far end's text is no error here, so its message is dropped. Example:
    // 3F8 has cable:2F8 and 2F8 has cable:3F8; substr(6) leaves 3F8, which resolves to p.self, so
    // both options mean one cable.
    std::string ignored;
    bool back_here =
        far_text.rfind("cable:", 0) == 0 && p.find_peer(far_text.substr(6), ignored) == p.self;
    if (far_text != "none" && !back_here && !far_end.by_default) {
        error = "the far end already has '" + far_text + "'";
        if (!far_end.option.empty())
            error += "; leave out " + far_end.option + far_text + ", or write " + far_end.option +
                     "cable:" + near_end.cable_name + " for the same cable";
        return nullptr;
    }
    // A default is made after everything the user wrote: plugged now, it has a cable.
    if (far_end.by_default && p.plugged[static_cast<std::size_t>(far)]) {
        // Example: two UARTs are each given a cable to the same defaulted one; the first fills its
        // slot and the second stops here.
        error = "the far end already has a cable from elsewhere";
        return nullptr;
    }
    auto ends = hw::make_null_modem_cable();
    // The machine owns the far end and its pointer fills the far slot, while the near end goes to
    // the caller to own. Both must come from the same pair to be joined.
    p.plugged[static_cast<std::size_t>(far)] = p.machine.own(std::move(ends.b));
    return std::move(ends.a);
}

}  // namespace

const EndpointKind kNoneKind{"none", "none", "nothing connected", no_argument, make_none};
const EndpointKind kLoopKind{"loop", "loop",
                             "RS-232 loopback plug (DTR to DSR and RI, RTS to CTS and DCD)",
                             no_argument, make_loop<hw::PlugKind::kRs232>};
const EndpointKind kLoop422Kind{"loop422", "loop422", "RS-422 loopback plug (RTS to CTS)",
                                no_argument, make_loop<hw::PlugKind::kRs422>};
const EndpointKind kLoop423Kind{"loop423", "loop423", "RS-423 loopback plug (DTR to DSR)",
                                no_argument, make_loop<hw::PlugKind::kRs423>};
const EndpointKind kCableKind{"cable", "cable:ADDR, cable:N",
                              "null-modem cable to the UART at ADDR (xios-host: to port N)",
                              parse_cable, make_cable};
const EndpointKind kDemoDteKind{"demo-dte", "demo-dte", "built-in terminal", no_argument,
                                make_demo_dte};
const EndpointKind kDemoDceKind{"demo-dce", "demo-dce", "built-in modem", no_argument,
                                make_demo_dce};
const EndpointKind kDemoModbusMasterKind{"demo-modbus-master", "demo-modbus-master",
                                         "built-in Modbus RTU master polling unit 1 once a second",
                                         no_argument, make_modbus_master};
const EndpointKind kDemoModbusSlaveKind{"demo-modbus-slave", "demo-modbus-slave",
                                        "built-in Modbus RTU slave: unit 1, 100 holding registers",
                                        no_argument, make_modbus_slave};

}  // namespace host
