/*
 * Turns checked options into UARTs, boards and endpoints on the emulated machine. The two builders
 * work in the same order: gather port ranges, look up the chip, check the ranges, make the
 * endpoints, and only then create the UARTs and connect them. Sockets and the endpoints made from
 * them are matched to UARTs by position alone, so these lists must be filled in the same order.
 * The board test setup goes through the general board builder and then puts the requested faults
 * on the finished ports. The first failure puts its message in `error` and ends the build with
 * false.
 */
#include "host/devices.h"

#include <algorithm>
#include <cstdio>

#include "hw/comport.h"
#include "hw/uart.h"

namespace host {

namespace {

// The chip --uart-type names; the options were checked when read, so an unknown name is a
// caller's mistake, said in `error`.
const hw::UartChip* uart_chip(const MachineOptions& opts, std::string& error) {
    const hw::UartChip* chip = hw::find_uart_chip(opts.uart_type);
    if (!chip) error = "--uart-type " + opts.uart_type + ": expected " + uart_type_names();
    return chip;
}

constexpr unsigned kFirstFreePort = 0x100;  // below: the system board's own devices

// How messages name what already takes `port`.
std::string occupant(const hw::Machine& m, unsigned port) {
    // A UART is named by its base and not by the port that was hit: a clash at 3FA with a UART at
    // 3F8 reads "the UART at 3F8". Call this only for a port that is taken, since an empty one
    // would still be described as a device.
    hw::IoDevice* dev = m.device_at(static_cast<std::uint16_t>(port));
    if (auto* u = dynamic_cast<hw::Uart*>(dev)) return "the UART at " + hex(u->base());
    return "the device at port " + hex(port);
}

// One kind of --fault: NAME, or NAME=N with N from 0 to `max_n`.
struct FaultKind {
    const char* name;
    int max_n;  // -1: no N
    // Gets both fault sets, as a kind may belong to the connector or to the board's side of the
    // port; `n` means something only when max_n is not negative.
    void (*apply)(hw::ConnectorFaults& c, hw::BoardPortFaults& f, int n);
};

// find_fault and fault_kind_names both walk this table, so a new row is at once accepted and
// listed. The lambdas capture nothing, which lets them convert to the plain function pointer in
// `apply`.
constexpr FaultKind kFaultKinds[] = {
    {"dtr-dead", -1, [](hw::ConnectorFaults& c, hw::BoardPortFaults&, int) { c.dtr_dead = true; }},
    {"rts-dead", -1, [](hw::ConnectorFaults& c, hw::BoardPortFaults&, int) { c.rts_dead = true; }},
    {"dsr-dead", -1, [](hw::ConnectorFaults& c, hw::BoardPortFaults&, int) { c.dsr_dead = true; }},
    {"cts-dead", -1, [](hw::ConnectorFaults& c, hw::BoardPortFaults&, int) { c.cts_dead = true; }},
    {"dcd-dead", -1, [](hw::ConnectorFaults& c, hw::BoardPortFaults&, int) { c.dcd_dead = true; }},
    {"ri-dead", -1, [](hw::ConnectorFaults& c, hw::BoardPortFaults&, int) { c.ri_dead = true; }},
    {"no-irq", -1, [](hw::ConnectorFaults&, hw::BoardPortFaults& f, int) { f.no_irq = true; }},
    {"vector-bit", 7,
     [](hw::ConnectorFaults&, hw::BoardPortFaults& f, int n) { f.vector_bit = n; }},
    {"data-bit", 7,
     [](hw::ConnectorFaults& c, hw::BoardPortFaults&, int n) { c.stuck_data_bit = n; }},
    {"irq", 15, [](hw::ConnectorFaults&, hw::BoardPortFaults& f, int n) { f.irq = n; }},
};

// The fault kind `text` names, with its N; nullptr when none does.
const FaultKind* find_fault(const std::string& text, int& n) {
    for (const FaultKind& k : kFaultKinds) {
        const std::string name = k.name;
        // A kind without N must match the whole text, so "dtr-dead=1" finds nothing; a kind with N
        // needs the "=", so a bare "irq" finds nothing either.
        if (k.max_n < 0 && text == name) return &k;
        if (k.max_n >= 0 && text.rfind(name + "=", 0) == 0 &&
            parse_decimal(std::string_view(text).substr(name.size() + 1), 0, k.max_n, n))
            return &k;
    }
    return nullptr;
}

// One --fault KIND onto a board port.
bool apply_fault(hw::Board& board, int i, const host::FaultOption& fault, std::string& error) {
    int n = 0;
    const FaultKind* kind = find_fault(fault.kind, n);
    if (!kind) {
        error = "--fault " + std::to_string(fault.port) + ":" + fault.kind + ": unknown fault (" +
                fault_kind_names() + ")";
        return false;
    }
    hw::Uart& u = board.uart(i);
    // The board's faults are a copy that set_port_faults must write back, while the connector's
    // are edited in place and announced by faults_changed. Starting from the port's present
    // faults, not from blank ones, lets several --fault options for one port add up.
    hw::BoardPortFaults f = board.port_faults(i);
    kind->apply(u.faults(), f, n);
    u.faults_changed();
    board.set_port_faults(i, f);
    return true;
}

}  // namespace

bool uart_type_named(const std::string& name) {
    return hw::find_uart_chip(name) != nullptr;
}

std::string uart_type_names() {
    std::string out;
    constexpr std::size_t n = std::size(hw::kUartChips);
    // The first name is tested before the last, so a single chip gets no " or "; three would read
    // "A, B or C".
    for (std::size_t i = 0; i < n; ++i)
        out += std::string(i == 0 ? "" : i + 1 == n ? " or " : ", ") + hw::kUartChips[i].name;
    return out;
}

std::string fault_kind_names() {
    std::string out;
    for (const FaultKind& k : kFaultKinds)
        out += std::string(out.empty() ? "" : " ") + k.name + (k.max_n < 0 ? "" : "=N");
    return out;
}

// Registers nothing, so it must run before the devices are created. Ranges in the same list are
// not on the machine yet and are therefore also compared with each other.
bool check_port_ranges(const hw::Machine& m, const std::vector<PortRange>& ranges,
                       std::string& error) {
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const PortRange& r = ranges[i];
        // The last port is inclusive: eight ports from FFF8 end at FFFF and pass, while from FFF9
        // they end at 10000 and are refused.
        const unsigned last = r.first + r.count - 1;
        if (r.first < kFirstFreePort) {
            error = r.what +
                    ": ports below 100 are the system board's (interrupt controllers, "
                    "timer, keyboard controller)";
            return false;
        }
        if (last > 0xFFFF) {
            error = r.what + ": would run past port FFFF";
            return false;
        }
        // `port` is wider than 16 bits on purpose: a 16-bit counter would wrap at FFFF and the
        // loop would not end.
        for (unsigned port = r.first; port <= last; ++port) {
            if (!m.device_at(static_cast<std::uint16_t>(port))) continue;
            error = r.what + ": port " + hex(port) + " is taken by " + occupant(m, port);
            return false;
        }
        for (std::size_t j = 0; j < i; ++j) {
            const PortRange& o = ranges[j];
            // Eight ports from 2F8 and eight from 2FC overlap, and the larger start, 2FC, is the
            // lowest port they share. Ranges that merely touch, such as 2F0 and 2F8, do not clash.
            if (r.first < o.first + o.count && o.first < r.first + r.count) {
                error =
                    r.what + ": port " + hex(std::max(r.first, o.first)) + " is taken by " + o.what;
                return false;
            }
        }
    }
    return true;
}

// Endpoints are made (and owned by the machine) before the UARTs they plug into, so that
// they go after them when the machine is taken down: an endpoint may still talk to its
// UART on the way out, a UART never to its endpoint.
bool build_devices(hw::Machine& m, const MachineOptions& opts, std::string& error) {
    std::vector<PortRange> ranges;
    std::vector<Socket> sockets;
    for (const auto& u : opts.uarts) {
        if (u.irq < 0 || u.irq > 15) {
            error =
                "the UART at " + hex(u.base) + ": IRQ " + std::to_string(u.irq) + " is not usable";
            return false;
        }
        ranges.push_back(PortRange{u.base, 8, "the UART at " + hex(u.base)});
        sockets.push_back(Socket{u.endpoint,
                                 "endpoint '" + u.endpoint + "' for the UART at " + hex(u.base),
                                 endpoint_option(u), hex(u.base), u.by_default});
    }
    const hw::UartChip* chip = uart_chip(opts, error);
    if (!chip || !check_port_ranges(m, ranges, error)) return false;

    // One socket is pushed per UART, in order, so an index into opts.uarts is also a socket index,
    // as make_cable needs. It may be the asking UART itself, which make_cable refuses.
    auto find_peer = [&opts](const std::string& arg, std::string& why) {
        std::uint16_t to = 0;
        if (!parse_hex16(arg, to)) {
            why = "expected cable:HEX, for example cable:2F8";
            return -1;
        }
        for (std::size_t i = 0; i < opts.uarts.size(); ++i)
            if (opts.uarts[i].base == to) return static_cast<int>(i);
        why = "no other UART at " + hex(to);
        return -1;
    };
    std::vector<hw::Endpoint*> plugged;
    if (!make_endpoints(m, sockets, find_peer, plugged, error)) return false;

    for (std::size_t i = 0; i < opts.uarts.size(); ++i) {
        const UartOption& u = opts.uarts[i];
        auto* port = m.own(std::make_unique<hw::ComPort>(m, u.base, u.irq, *chip));
        port->uart().connect(plugged[i]);
    }
    return true;
}

bool build_boards(hw::Machine& m, const std::vector<BoardSpec>& boards,
                  const std::vector<Socket>& sockets, const Plugging::FindPeer& find_peer,
                  const MachineOptions& opts, std::vector<hw::Board*>& built, std::string& error) {
    std::vector<PortRange> ranges;
    for (const auto& b : boards) {
        const hw::BoardLayout& l = b.layout;
        const unsigned span = l.span();
        ranges.push_back(PortRange{l.base, span, b.name + "'s UARTs at " + hex(l.base)});
        // A vector register on the scratch register of one of the board's own UARTs is already
        // inside the board's range, and listing it again would make the board clash with itself.
        // With a spacing of 8 and base 180, port 1BF is offset 63, and 63 % 8 = 7, the scratch
        // register. On any other register of the board it is listed and reported as a clash.
        const bool on_own_scratch =
            l.vect_port >= l.base && l.vect_port < l.base + span &&
            (l.vect_port - l.base) % static_cast<unsigned>(l.type->uart_spacing) == hw::Uart::kScr;
        if (!on_own_scratch)
            ranges.push_back(
                PortRange{l.vect_port, 1, b.name + "'s vector register at " + hex(l.vect_port)});
    }
    const hw::UartChip* chip = uart_chip(opts, error);
    if (!chip || !check_port_ranges(m, ranges, error)) return false;

    std::vector<hw::Endpoint*> plugged;
    if (!make_endpoints(m, sockets, find_peer, plugged, error)) return false;
    // Runs on across boards, since the sockets form one flat list; UARTs beyond its end stay
    // unconnected.
    std::size_t next = 0;
    for (const auto& b : boards) {
        auto* board = m.own(std::make_unique<hw::Board>(m, b.layout, *chip));
        for (int i = 0; i < board->size() && next < plugged.size(); ++i)
            board->uart(i).connect(plugged[next++]);
        built.push_back(board);
    }
    return true;
}

// Flattens the boards into one numbering: with two boards of four, index 5 is UART 1 of the
// second.
std::vector<BoardPort> board_ports(const std::vector<hw::Board*>& boards) {
    std::vector<BoardPort> ports;
    for (hw::Board* board : boards)
        for (int i = 0; i < board->size(); ++i) ports.push_back(BoardPort{board, i});
    return ports;
}

bool build_qc_board(hw::Machine& m, const std::vector<QcGroup>& groups, const std::string& plug,
                    const MachineOptions& opts, std::string& error) {
    std::vector<BoardSpec> boards;
    std::vector<Socket> sockets;
    for (const auto& g : groups) {
        boards.push_back(BoardSpec{g, "group " + std::to_string(boards.size() + 1)});
        for (int i = 0; i < g.uarts; ++i)
            sockets.push_back(Socket{opts.no_plug ? "none" : plug, "board plug '" + plug + "'"});
    }
    std::vector<hw::Board*> built;
    // Without a find_peer, a cable has no other UART to reach and make_cable refuses it.
    if (!build_boards(m, boards, sockets, nullptr, opts, built, error)) return false;
    const std::vector<BoardPort> ports = board_ports(built);  // test port number - 1
    for (const auto& f : opts.faults) {
        // Ports count from 1 across all groups, so the bounds are checked before 1 is taken off
        // for the index. A failure from here on leaves the boards already built on the machine.
        if (f.port < 1 || f.port > static_cast<int>(ports.size())) {
            error = "--fault " + std::to_string(f.port) + ":" + f.kind +
                    ": the board has ports 1 to " + std::to_string(ports.size());
            return false;
        }
        const BoardPort& p = ports[static_cast<std::size_t>(f.port - 1)];
        if (!apply_fault(*p.board, p.index, f, error)) return false;
    }
    return true;
}

}  // namespace host
