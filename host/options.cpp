#include "host/options.h"

#include <cstdlib>

namespace host {

namespace {

bool parse_hex(const std::string& s, std::uint16_t& out) {
    if (s.empty() || s.size() > 4) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 16);
    if (*end != '\0') return false;
    out = static_cast<std::uint16_t>(v);
    return true;
}

bool parse_int(const std::string& s, int lo, int hi, int& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (*end != '\0' || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

struct ComPort {
    const char* flag;
    std::uint16_t base;
    int irq;
};
constexpr ComPort kComPorts[] = {
    {"--com1", 0x3F8, 4}, {"--com2", 0x2F8, 3}, {"--com3", 0x3E8, 4}, {"--com4", 0x2E8, 3}};

}  // namespace

std::optional<MachineOptions> parse_machine_options(int argc, char** argv, std::string& error) {
    MachineOptions o;
    auto value = [&](int& i, const std::string& flag) -> std::optional<std::string> {
        if (i + 1 >= argc) {
            error = flag + ": a value is missing";
            return std::nullopt;
        }
        return std::string(argv[++i]);
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool matched = false;
        for (const auto& com : kComPorts) {
            if (a != com.flag) continue;
            auto v = value(i, a);
            if (!v) return std::nullopt;
            std::erase_if(o.uarts, [&](const UartOption& u) { return u.base == com.base; });
            o.uarts.push_back(UartOption{com.base, com.irq, *v, true});
            matched = true;
        }
        if (matched) continue;
        if (a == "--uart") {
            auto v = value(i, a);
            if (!v) return std::nullopt;
            auto colon = v->find(':'), eq = v->find('=');
            UartOption u;
            u.com_port = true;
            if (colon == std::string::npos || eq == std::string::npos || eq < colon ||
                !parse_hex(v->substr(0, colon), u.base) ||
                !parse_int(v->substr(colon + 1, eq - colon - 1), 0, 15, u.irq) ||
                eq + 1 >= v->size()) {
                error = "--uart " + *v + ": expected HEX:IRQ=ENDPOINT, for example 3F8:4=loop";
                return std::nullopt;
            }
            u.endpoint = v->substr(eq + 1);
            std::erase_if(o.uarts, [&](const UartOption& x) { return x.base == u.base; });
            o.uarts.push_back(u);
        } else if (a == "--uart-type") {
            auto v = value(i, a);
            if (!v) return std::nullopt;
            if (*v != "16550" && *v != "16450" && *v != "8250") {
                error = "--uart-type " + *v + ": expected 16550, 16450 or 8250";
                return std::nullopt;
            }
            o.uart_type = *v;
        } else if (a == "--irq-masks") {
            auto v = value(i, a);
            if (!v) return std::nullopt;
            auto comma = v->find(',');
            std::uint16_t m = 0, s = 0;
            if (comma == std::string::npos || !parse_hex(v->substr(0, comma), m) ||
                !parse_hex(v->substr(comma + 1), s) || m > 0xFF || s > 0xFF) {
                error = "--irq-masks " + *v + ": expected two hexadecimal bytes, for example B8,3F";
                return std::nullopt;
            }
            o.master_mask = static_cast<std::uint8_t>(m);
            o.slave_mask = static_cast<std::uint8_t>(s);
        } else if (a == "--clock") {
            auto v = value(i, a);
            if (!v) return std::nullopt;
            if (*v != "real" && *v != "virtual") {
                error = "--clock " + *v + ": expected real or virtual";
                return std::nullopt;
            }
            o.virtual_clock = *v == "virtual";
        } else if (a == "--fault") {
            auto v = value(i, a);
            if (!v) return std::nullopt;
            auto colon = v->find(':');
            FaultOption f;
            if (colon == std::string::npos || !parse_int(v->substr(0, colon), 1, 16, f.port) ||
                colon + 1 >= v->size()) {
                error = "--fault " + *v + ": expected PORT:KIND, for example 2:dtr-dead";
                return std::nullopt;
            }
            f.kind = v->substr(colon + 1);
            o.faults.push_back(f);
        } else if (a == "--no-plug") {
            o.no_plug = true;
        } else if (a == "--trace") {
            auto v = value(i, a);
            if (!v) return std::nullopt;
            o.trace = *v;
        } else if (a == "--trace-gap") {
            auto v = value(i, a);
            if (!v) return std::nullopt;
            char* end = nullptr;
            double g = std::strtod(v->c_str(), &end);
            if (v->empty() || *end != '\0' || !(g > 0 && g <= 1000)) {
                error = "--trace-gap " + *v + ": expected character times above 0, for example 3.5";
                return std::nullopt;
            }
            o.trace_gap = g;
        } else if (a == "--help") {
            o.help = true;
        } else {
            o.rest.push_back(a);
        }
    }
    return o;
}

std::string machine_options_help(const std::string& program) {
    return "Usage: " + program +
           " [machine options]\n"
           "Machine options:\n"
           "  --com1 EP ... --com4 EP   standard ports at 3F8/IRQ4, 2F8/IRQ3, 3E8/IRQ4, 2E8/IRQ3\n"
           "  --uart HEX:IRQ=EP         a UART at any address\n"
           "  --uart-type T             16550 (default), 16450 or 8250\n"
           "  --irq-masks M,S           initial interrupt masks (default B8,3F)\n"
           "  --clock real|virtual      virtual runs timed waits instantly\n"
           "  --no-plug                 QC testers: no loopback plug on the board\n"
           "  --fault PORT:KIND         QC testers: dtr-dead rts-dead dsr-dead cts-dead dcd-dead\n"
           "                            ri-dead no-irq vector-bit=N data-bit=N irq=N\n"
           "  --trace FILE              record the wire traffic of every UART (a FIFO: live)\n"
           "  --trace-gap CHARS         silence that ends a record, in characters (default 1;\n"
           "                            3.5 makes every Modbus RTU frame one record)\n"
           "  --help                    this text\n"
           "Endpoints (EP):\n"
           "  none                      nothing connected\n"
           "  loop, loop422, loop423    loopback plugs (RS-232, RS-422, RS-423)\n"
           "  cable:ADDR                null-modem cable to the UART at ADDR\n"
           "  demo-dte, demo-dce        built-in terminal and modem\n"
           "  pty, pty:LINK             a pseudo-terminal, optionally linked at LINK\n"
           "  /dev/...                  a host serial device\n";
}

}  // namespace host
