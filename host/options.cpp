#include "host/options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/devices.h"
#include "host/endpoint_kinds.h"

namespace host {

// Four digits at most keep the value within FFFF, so the final cast loses nothing: 3F8 gives 3,
// then 3*16+15 = 63, then 63*16+8 = 1016. `out` is written only on success.
bool parse_hex16(std::string_view s, std::uint16_t& out) {
    if (s.empty() || s.size() > 4) return false;
    unsigned v = 0;
    for (char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            d = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        v = v * 16 + d;
    }
    out = static_cast<std::uint16_t>(v);
    return true;
}

std::string hex(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

// A sign or a space is refused like any other non-digit, while leading zeros count only toward the
// nine-character limit. `out` keeps its old value on failure.
bool parse_decimal(std::string_view s, int lo, int hi, int& out) {
    if (s.empty() || s.size() > 9) return false;  // more digits than an int holds
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

bool parse_hex_irq(std::string_view s, std::uint16_t& base, int& irq) {
    const std::size_t colon = s.find(':');
    std::uint16_t b = 0;
    int n = 0;
    if (colon == std::string_view::npos || !parse_hex16(s.substr(0, colon), b) ||
        !parse_decimal(s.substr(colon + 1), 0, 15, n))
        return false;
    base = b;
    irq = n;
    return true;
}

namespace {

// A later option for the same base replaces the earlier one, so the last on the command line wins:
// --com1 followed by --uart 3F8:5=loop leaves one UART at 3F8, on IRQ 5.
void place_uart(MachineOptions& o, const UartOption& u) {
    std::erase_if(o.uarts, [&](const UartOption& x) { return x.base == u.base; });
    o.uarts.push_back(u);
}

template <int N>
bool parse_com(MachineOptions& o, const std::string& v, std::string&) {
    place_uart(o, UartOption{kComPorts[N].base, kComPorts[N].irq, v, true});
    return true;
}

bool parse_uart(MachineOptions& o, const std::string& v, std::string& error) {
    auto eq = v.find('=');
    UartOption u;
    if (eq == std::string::npos ||
        !parse_hex_irq(std::string_view(v).substr(0, eq), u.base, u.irq) || eq + 1 >= v.size()) {
        error = "expected HEX:IRQ=ENDPOINT, for example 3F8:4=loop";
        return false;
    }
    u.endpoint = v.substr(eq + 1);
    place_uart(o, u);
    return true;
}

bool parse_uart_type(MachineOptions& o, const std::string& v, std::string& error) {
    if (!uart_type_named(v)) {
        error = "expected " + uart_type_names();
        return false;
    }
    o.uart_type = v;
    return true;
}

bool parse_irq_masks(MachineOptions& o, const std::string& v, std::string& error) {
    auto comma = v.find(',');
    std::uint16_t m = 0, s = 0;
    // parse_hex16 lets four digits through, hence the tests against FF before the casts to a byte.
    // A second comma lands in the second number and fails there as a non-digit.
    if (comma == std::string::npos || !parse_hex16(std::string_view(v).substr(0, comma), m) ||
        !parse_hex16(std::string_view(v).substr(comma + 1), s) || m > 0xFF || s > 0xFF) {
        error = "expected two hexadecimal bytes, for example B8,3F";
        return false;
    }
    o.master_mask = static_cast<std::uint8_t>(m);
    o.slave_mask = static_cast<std::uint8_t>(s);
    return true;
}

bool parse_clock(MachineOptions& o, const std::string& v, std::string& error) {
    if (v != "real" && v != "virtual") {
        error = "expected real or virtual";
        return false;
    }
    o.virtual_clock = v == "virtual";
    return true;
}

bool parse_fault(MachineOptions& o, const std::string& v, std::string& error) {
    auto colon = v.find(':');
    FaultOption f;
    if (colon == std::string::npos || !parse_decimal(v.substr(0, colon), 1, 16, f.port) ||
        colon + 1 >= v.size()) {
        error = "expected PORT:KIND, for example 2:dtr-dead";
        return false;
    }
    f.kind = v.substr(colon + 1);
    o.faults.push_back(f);
    return true;
}

bool parse_no_plug(MachineOptions& o, const std::string&, std::string&) {
    o.no_plug = true;
    return true;
}

bool parse_trace(MachineOptions& o, const std::string& v, std::string& error) {
    // An empty name is refused because run() takes an empty `trace` to mean that no trace was
    // asked for.
    if (v.empty()) {
        error = "expected a file name";
        return false;
    }
    o.trace = v;
    return true;
}

bool parse_trace_gap(MachineOptions& o, const std::string& v, std::string& error) {
    char* end = nullptr;
    double g = std::strtod(v.c_str(), &end);
    if (v.empty() || *end != '\0' || !(g > 0 && g <= 1000)) {
        error = "expected character times above 0 and up to 1000, for example 3.5";
        return false;
    }
    o.trace_gap = g;
    return true;
}

bool parse_help(MachineOptions& o, const std::string&, std::string&) {
    o.help = true;
    return true;
}

bool parse_version(MachineOptions& o, const std::string&, std::string&) {
    o.version = true;
    return true;
}

// One machine option. `usage` and `help` make its line in --help (a row without usage
// shares the line of the one before), followed by what `values` lists where it is set;
// `qc_only` options exist only where there is a QC tester's board.
struct MachineOptionRow {
    const char* flag;
    bool takes_value;
    const char* usage;
    const char* help;
    bool qc_only;
    bool (*parse)(MachineOptions&, const std::string& value, std::string& error);
    std::string (*values)() = nullptr;
};

std::string uart_types_help() {
    return uart_type_names() + " (the first is the default)";
}

constexpr MachineOptionRow kMachineOptions[] = {
    {"--com1", true, "--com1 EP ... --com4 EP",
     "standard ports at 3F8/IRQ4, 2F8/IRQ3, 3E8/IRQ4, 2E8/IRQ3", false, parse_com<0>},
    {"--com2", true, nullptr, nullptr, false, parse_com<1>},
    {"--com3", true, nullptr, nullptr, false, parse_com<2>},
    {"--com4", true, nullptr, nullptr, false, parse_com<3>},
    {"--uart", true, "--uart HEX:IRQ=EP", "a UART at any address from 100 to FFF8", false,
     parse_uart},
    {"--uart-type", true, "--uart-type T", "", false, parse_uart_type, uart_types_help},
    {"--irq-masks", true, "--irq-masks M,S", "initial interrupt masks (default B8,3F)", false,
     parse_irq_masks},
    {"--clock", true, "--clock real|virtual", "virtual runs timed waits instantly", false,
     parse_clock},
    {"--no-plug", false, "--no-plug", "no loopback plug on the board", true, parse_no_plug},
    {"--fault", true, "--fault PORT:KIND", "a fault on one port of the board: ", true, parse_fault,
     fault_kind_names},
    {"--trace", true, "--trace FILE", "record the wire traffic of every UART (a FIFO: live)", false,
     parse_trace},
    {"--trace-gap", true, "--trace-gap CHARS",
     "silence that ends a record, in characters, above 0 and up to 1000 (default 1; "
     "3.5 makes every Modbus RTU frame one record)",
     false, parse_trace_gap},
    {"--help", false, "-h, --help", "this text", false, parse_help},
    {"-h", false, nullptr, nullptr, false, parse_help},
    {"--version", false, "--version", "the version of the suite", false, parse_version},
};

// A help line: the usage in a column of its own, the help beside it, continued lines
// (at a '\n' of the help, or before a word that would go past kWidth) under the help.
void help_line(std::string& out, const std::string& usage, const std::string& help) {
    constexpr std::size_t kColumn = 28, kWidth = 92;
    std::string line = "  " + usage;
    // A usage that fills the column still gets one space before the help: "--clock real|virtual"
    // makes a line of 22 characters and is padded by 6, while a usage of 26 characters or more
    // gets the single space.
    line += line.size() < kColumn ? std::string(kColumn - line.size(), ' ') : " ";
    bool has_words = false;  // the line holds some of the help
    auto next_line = [&] {
        out += line + "\n";
        line = std::string(kColumn, ' ');
        has_words = false;
    };
    for (std::size_t i = 0; i <= help.size();) {
        std::size_t end = std::min(help.find_first_of(" \n", i), help.size());
        const std::string word = help.substr(i, end - i);
        if (!word.empty()) {
            // The has_words test keeps a word too long for the width from leaving an empty line
            // before it.
            if (has_words && line.size() + 1 + word.size() > kWidth) next_line();
            line += (has_words ? " " : "") + word;
            has_words = true;
        }
        if (end < help.size() && help[end] == '\n') next_line();
        i = end + 1;
    }
    out += line + "\n";
}

}  // namespace

std::optional<MachineOptions> parse_machine_options(int argc, char** argv, const OptionSet& set,
                                                    std::string& error) {
    MachineOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const MachineOptionRow* row = nullptr;
        for (const auto& r : kMachineOptions)
            if (a == r.flag) row = &r;
        const ProgramOption* own = nullptr;
        for (const auto& p : set.program_options)
            if (a == p.flag) own = &p;
        if (!row && !own) {
            o.rest.push_back(a);
            continue;
        }
        if (row && row->qc_only && !set.qc_board) {
            error = a + ": only a QC tester has a board for it";
            return std::nullopt;
        }
        bool takes_value = row ? row->takes_value : !own->value.empty();
        std::string value;
        if (takes_value) {
            if (i + 1 >= argc) {
                error = a + ": a value is missing";
                return std::nullopt;
            }
            value = argv[++i];
        }
        std::string why;
        if (!(row ? row->parse(o, value, why) : own->parse(value, why))) {
            error = a + (!takes_value ? "" : value.empty() ? " ''" : " " + value) + ": " + why;
            return std::nullopt;
        }
    }
    for (const UartOption& d : set.default_uarts) {
        bool taken = std::any_of(o.uarts.begin(), o.uarts.end(), [&](const UartOption& u) {
            return u.base < d.base + 8 && d.base < u.base + 8;
        });
        if (!taken) {
            o.uarts.push_back(d);
            o.uarts.back().by_default = true;
        }
    }
    return o;
}

std::string endpoint_option(const UartOption& u) {
    for (std::size_t i = 0; i < std::size(kComPorts); ++i)
        if (kComPorts[i].base == u.base && kComPorts[i].irq == u.irq && u.com_port)
            return "--com" + std::to_string(i + 1) + " ";
    char place[24];
    std::snprintf(place, sizeof place, "--uart %X:%d=", u.base, u.irq);
    return place;
}

std::string machine_options_help(const std::string& usage, const OptionSet& set) {
    std::string out = usage;
    if (!set.program_options.empty()) {
        out += "Options:\n";
        for (const auto& p : set.program_options)
            help_line(out, p.flag + (p.value.empty() ? "" : " " + p.value), p.help);
    }
    out += "Machine options:\n";
    for (const auto& r : kMachineOptions) {
        if (!r.usage || (r.qc_only && !set.qc_board)) continue;
        help_line(out, r.usage, std::string(r.help) + (r.values ? r.values() : ""));
    }
    out += "Endpoints (EP):\n";
    for (const EndpointKind* k : kEndpointKinds) help_line(out, k->usage, k->help);
    return out;
}

namespace {

// One row of machine_options_rows.
void add_row(std::string& out, const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string f = fields[i];
        std::replace(f.begin(), f.end(), '\n', ' ');
        out += (i == 0 ? "" : "\t") + f;
    }
    out += "\n";
}

// The pieces of `text` between the `sep`s.
std::vector<std::string> pieces(const std::string& text, char sep) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find(sep, at), text.size());
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// What a machine option's value is called: the word after the flag in its usage.
std::string value_name(const MachineOptionRow& r) {
    const std::string usage = r.usage;
    const std::string lead = std::string(r.flag) + " ";
    if (!r.takes_value || usage.rfind(lead, 0) != 0) return "";
    return usage.substr(lead.size(), usage.find(' ', lead.size()) - lead.size());
}

}  // namespace

std::string machine_options_rows(const std::string& usage, const OptionSet& set) {
    std::string out;
    for (const std::string& line : pieces(usage, '\n')) add_row(out, {"usage", line});
    for (const auto& p : set.program_options) {
        add_row(out, {"option", p.flag, p.value, p.flag + (p.value.empty() ? "" : " " + p.value),
                      p.help});
    }
    std::string value;  // a row without a usage of its own takes the value of the one before
    for (const auto& r : kMachineOptions) {
        if (r.qc_only && !set.qc_board) continue;
        if (r.usage) value = value_name(r);
        add_row(out, {"machine", r.flag, r.takes_value ? value : "", r.usage ? r.usage : "",
                      r.usage ? std::string(r.help) + (r.values ? r.values() : "") : ""});
    }
    for (const EndpointKind* k : kEndpointKinds)
        add_row(out, {"endpoint", k->name, k->usage, k->help});
    for (const hw::UartChip& c : hw::kUartChips) add_row(out, {"uart-type", c.name});
    if (set.qc_board)
        for (const std::string& kind : pieces(fault_kind_names(), ' '))
            add_row(out, {"fault", kind});
    return out;
}

}  // namespace host
