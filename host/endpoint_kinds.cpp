/*
 * Turns the endpoint text of each socket into an endpoint object and carries one-line messages to
 * the user. make_endpoints resolves and parses all sockets first, then makes the objects in a
 * second pass that shares one Plugging record, so making one can also fill another socket's slot.
 * Both say overloads end in tell, which picks the machine's handler or standard error.
 */
#include "host/endpoint_kinds.h"

#include <cerrno>
#include <cstdio>

#include "host/options.h"

namespace host {

namespace {

// The kind an endpoint names, with its argument.
const EndpointKind* find_kind(const std::string& text, std::optional<std::string>& arg) {
    for (const EndpointKind* k : kEndpointKinds) {
        const std::string name = k->name;
        if (name.back() == '/') {
            // The path must go beyond the prefix: "/dev/" alone matches nothing, "/dev/ttyS0" is
            // passed on whole.
            if (text.size() > name.size() && text.rfind(name, 0) == 0) {
                arg = text;
                return k;
            }
        } else if (text == name) {
            arg.reset();
            // An empty argument is no match: "pty:" has 4 characters, not more than 3 + 1, so it
            // ends as an unknown endpoint.
            return k;
        } else if (text.size() > name.size() + 1 && text.rfind(name + ":", 0) == 0) {
            arg = text.substr(name.size() + 1);
            return k;
        }
    }
    return nullptr;
}

}  // namespace

std::string uart_name(const hw::Uart& u) {
    return "UART " + hex(u.base());
}

namespace {

void tell(hw::Machine& m, const hw::HostMessage& msg) {
    if (m.on_message)
        m.on_message(msg);
    else
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, msg.text.c_str());
}

}  // namespace

void say(const hw::Uart& uart, const std::string& line, bool again_after) {
    tell(uart.machine(), hw::HostMessage{line, uart.base(), again_after});
}

void say(hw::Machine& m, const std::string& line) {
    tell(m, hw::HostMessage{line});
}

bool no_argument(const std::optional<std::string>& arg, std::string& error) {
    if (!arg) return true;
    error = "takes no argument (see --help)";
    return false;
}

bool make_endpoints(hw::Machine& m, const std::vector<Socket>& sockets,
                    Plugging::FindPeer find_peer, std::vector<hw::Endpoint*>& plugged,
                    std::string& error) {
    std::vector<const EndpointKind*> kinds;
    std::vector<std::optional<std::string>> args(sockets.size());
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        const EndpointKind* k = find_kind(sockets[i].endpoint, args[i]);
        std::string why = "unknown endpoint (see --help)";
        // With no kind found, parse is not called and the text preset in `why` stands.
        if (!k || !k->parse(args[i], why)) {
            error = sockets[i].what + ": " + why;
            return false;
        }
        kinds.push_back(k);
    }
    Plugging p{m, sockets, std::move(find_peer), std::vector<hw::Endpoint*>(sockets.size()), -1};
    // With sockets 0 and 2 defaults and 1 written by the user, the order is 1, 0, 2.
    std::vector<std::size_t> order;
    for (bool defaults : {false, true})
        for (std::size_t i = 0; i < sockets.size(); ++i)
            if (sockets[i].by_default == defaults) order.push_back(i);
    for (std::size_t i : order) {
        if (p.plugged[i]) continue;  // the far end of a cable made earlier
        p.self = static_cast<int>(i);
        std::string why;
        auto ep = kinds[i]->make(p, args[i], why);
        if (!ep) {
            error = sockets[i].what + ": " + why;
            return false;
        }
        p.plugged[i] = m.own(std::move(ep));
    }
    // Reached only on success; after a failure the caller's `plugged` is unchanged, though
    // endpoints already made stay with the machine.
    plugged = std::move(p.plugged);
    return true;
}

}  // namespace host
