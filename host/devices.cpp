#include "host/devices.h"

#include <cstdio>
#include <map>

#include "host/host_endpoints.h"
#include "hw/board.h"
#include "hw/comport.h"
#include "hw/endpoints/demo.h"
#include "hw/endpoints/plugs.h"

namespace host {

namespace {

std::string hex(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

bool parse_hex(const std::string& s, std::uint16_t& out) {
    if (s.empty() || s.size() > 4) return false;
    unsigned v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            return false;
        }
        v = v * 16 + static_cast<unsigned>(d);
    }
    out = static_cast<std::uint16_t>(v);
    return true;
}

bool parse_small(const std::string& s, int lo, int hi, int& out) {
    if (s.empty() || s.size() > 2) return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

hw::UartType uart_type(const std::string& name) {
    if (name == "8250") return hw::UartType::k8250;
    if (name == "16450") return hw::UartType::k16450;
    return hw::UartType::k16550;
}

std::unique_ptr<hw::Endpoint> simple_endpoint(hw::Machine& m, const std::string& name,
                                              std::string& error) {
    if (name == "none") return hw::make_no_endpoint();
    if (name == "loop") return hw::make_loop_plug(hw::PlugKind::kRs232);
    if (name == "loop422") return hw::make_loop_plug(hw::PlugKind::kRs422);
    if (name == "loop423") return hw::make_loop_plug(hw::PlugKind::kRs423);
    if (name == "demo-dte") return hw::make_demo_dte(m);
    if (name == "demo-dce") return hw::make_demo_dce(m);
    if (name == "pty") return make_pty_endpoint(m, "", error);
    if (name.rfind("pty:", 0) == 0 && name.size() > 4)
        return make_pty_endpoint(m, name.substr(4), error);
    if (name.rfind("/dev/", 0) == 0) return make_tty_endpoint(m, name, error);
    error = "unknown endpoint (see --help)";
    return nullptr;
}

}  // namespace

// Endpoints are made (and owned by the machine) before the UARTs they plug into, so that
// they go after them when the machine is taken down: an endpoint may still talk to its
// UART on the way out, a UART never to its endpoint.
bool build_devices(hw::Machine& m, const MachineOptions& opts, std::string& error) {
    std::map<std::uint16_t, const UartOption*> by_base;
    for (const auto& u : opts.uarts) {
        for (const auto& [base, other] : by_base) {
            (void)other;
            if (u.base < base + 8 && base < u.base + 8) {
                error = "UART at " + hex(u.base) + " overlaps the UART at " + hex(base);
                return false;
            }
        }
        if (u.base > 0xFFF8 || u.irq < 0 || u.irq > 15) {
            error = "UART at " + hex(u.base) + " IRQ " + std::to_string(u.irq) + ": not usable";
            return false;
        }
        by_base[u.base] = &u;
    }

    std::map<std::uint16_t, hw::Endpoint*> plugged;
    for (const auto& u : opts.uarts) {
        if (plugged.count(u.base)) continue;  // the far end of a cable made earlier
        const std::string& name = u.endpoint;
        std::string what = "endpoint '" + name + "' for the UART at " + hex(u.base) + ": ";
        if (name.rfind("cable:", 0) == 0) {
            std::uint16_t to = 0;
            if (!parse_hex(name.substr(6), to)) {
                error = what + "expected cable:HEX, for example cable:2F8";
                return false;
            }
            auto far = by_base.find(to);
            if (far == by_base.end() || to == u.base) {
                error = what + "no other UART at " + hex(to);
                return false;
            }
            const std::string& far_name = far->second->endpoint;
            std::uint16_t back = 0;
            bool back_here = far_name.rfind("cable:", 0) == 0 &&
                             parse_hex(far_name.substr(6), back) && back == u.base;
            if (far_name != "none" && !back_here) {
                error = what + "the UART at " + hex(to) + " already has '" + far_name + "'";
                return false;
            }
            auto ends = hw::make_null_modem_cable();
            plugged[u.base] = m.own(std::move(ends.a));
            plugged[to] = m.own(std::move(ends.b));
            continue;
        }
        std::string why;
        auto ep = simple_endpoint(m, name, why);
        if (!ep) {
            error = what + why;
            return false;
        }
        plugged[u.base] = m.own(std::move(ep));
    }

    for (const auto& u : opts.uarts) {
        auto* port =
            m.own(std::make_unique<hw::ComPort>(m, u.base, u.irq, uart_type(opts.uart_type)));
        port->uart().connect(plugged[u.base]);
    }
    return true;
}

namespace {

// One --fault KIND onto a board port.
bool apply_fault(hw::Board& board, int i, const host::FaultOption& fault, std::string& error) {
    const std::string& kind = fault.kind;
    hw::Uart& u = board.uart(i);
    hw::ConnectorFaults& c = u.faults();
    hw::BoardPortFaults f = board.port_faults(i);
    int n = 0;
    if (kind == "dtr-dead") {
        c.dtr_dead = true;
    } else if (kind == "rts-dead") {
        c.rts_dead = true;
    } else if (kind == "dsr-dead") {
        c.dsr_dead = true;
    } else if (kind == "cts-dead") {
        c.cts_dead = true;
    } else if (kind == "dcd-dead") {
        c.dcd_dead = true;
    } else if (kind == "ri-dead") {
        c.ri_dead = true;
    } else if (kind == "no-irq") {
        f.no_irq = true;
    } else if (kind.rfind("vector-bit=", 0) == 0 && parse_small(kind.substr(11), 0, 7, n)) {
        f.vector_bit = n;
    } else if (kind.rfind("data-bit=", 0) == 0 && parse_small(kind.substr(9), 0, 7, n)) {
        c.stuck_data_bit = n;
    } else if (kind.rfind("irq=", 0) == 0 && parse_small(kind.substr(4), 0, 15, n)) {
        f.irq = n;
    } else {
        error = "--fault " + std::to_string(fault.port) + ":" + kind +
                ": unknown fault (dtr-dead rts-dead dsr-dead cts-dead dcd-dead ri-dead no-irq "
                "vector-bit=N data-bit=N irq=N)";
        return false;
    }
    u.faults_changed();
    board.set_port_faults(i, f);
    return true;
}

}  // namespace

bool build_qc_board(hw::Machine& m, const std::vector<QcGroup>& groups, const std::string& plug,
                    const MachineOptions& opts, std::string& error) {
    std::vector<hw::Endpoint*> plugs;  // made before the boards, as in build_devices
    for (const auto& g : groups) {
        for (int i = 0; i < g.uarts; ++i) {
            std::string why;
            auto ep = opts.no_plug ? hw::make_no_endpoint() : simple_endpoint(m, plug, why);
            if (!ep) {
                error = "board plug '" + plug + "': " + why;
                return false;
            }
            plugs.push_back(m.own(std::move(ep)));
        }
    }
    std::vector<std::pair<hw::Board*, int>> ports;  // test port number - 1 -> (group, index)
    for (const auto& g : groups) {
        hw::BoardLayout layout{g.base, g.uarts, g.irq, g.vect_port};
        auto* board = m.own(std::make_unique<hw::Board>(m, layout, uart_type(opts.uart_type)));
        for (int i = 0; i < board->size(); ++i) {
            board->uart(i).connect(plugs[ports.size()]);
            ports.emplace_back(board, i);
        }
    }
    for (const auto& f : opts.faults) {
        if (f.port < 1 || f.port > static_cast<int>(ports.size())) {
            error = "--fault " + std::to_string(f.port) + ":" + f.kind +
                    ": the board has ports 1 to " + std::to_string(ports.size());
            return false;
        }
        auto [board, i] = ports[static_cast<std::size_t>(f.port - 1)];
        if (!apply_fault(*board, i, f, error)) return false;
    }
    return true;
}

}  // namespace host
