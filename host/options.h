#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// A UART placed by a machine option: --comN EP or --uart HEX:IRQ=EP.
struct UartOption {
    std::uint16_t base = 0;
    int irq = 0;
    std::string endpoint;
    bool com_port = true;     // interrupt reaches the IRQ only while OUT2 is set
    bool by_default = false;  // one of the program's default UARTs, not the command line's
};

// The standard ports --com1 to --com4 place.
struct ComPortPlace {
    std::uint16_t base;
    int irq;
};
inline constexpr ComPortPlace kComPorts[] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};

// How a command line gives the UART `u` an endpoint, to be followed by the endpoint:
// "--com2 " for a standard port, "--uart 300:5=" for any other.
std::string endpoint_option(const UartOption& u);

// A fault on one port of a QC board: --fault PORT:KIND.
struct FaultOption {
    int port = 0;
    std::string kind;  // dtr-dead, ..., no-irq, vector-bit=N, data-bit=N, irq=N
};

// The machine options every emulated program understands, read before it starts.
// Arguments that are not machine options are left in `rest` for the program.
struct MachineOptions {
    bool virtual_clock = false;
    std::optional<std::uint8_t> master_mask, slave_mask;
    std::string uart_type = "16550";
    std::vector<UartOption> uarts;
    std::vector<FaultOption> faults;
    bool no_plug = false;
    std::string trace;
    double trace_gap = 1.0;  // character times of silence that end a burst in the trace
    bool help = false;
    bool version = false;
    std::vector<std::string> rest;
};

// An option of one program's own (xios-host's --board1, ...), read by the same loop as the
// machine options: `parse` takes the value (empty for an option without one) and says what
// is wrong with it in `error`.
struct ProgramOption {
    std::string flag;   // "--board1"
    std::string value;  // as the help names it ("BASE,VECTOR"); empty: the option takes none
    std::string help;   // its line in --help
    std::function<bool(const std::string& value, std::string& error)> parse;
};

// What decides which options a program is offered.
struct OptionSet {
    bool qc_board = false;                       // --fault and --no-plug (a QC tester's board)
    std::vector<ProgramOption> program_options;  // the program's own
    // UARTs the program has where the command line places none (linetap's demo devices):
    // each stays unless a UART of the command line takes one of its ports.
    std::vector<UartOption> default_uarts;
};

// The one way a hexadecimal number is written on our command lines: one to four digits
// 0-9, A-F or a-f, nothing before or after.
bool parse_hex16(std::string_view s, std::uint16_t& out);
// And as messages and help write one back: upper case, no leading zeros ("1C2").
std::string hex(unsigned v);

// The one way a decimal number is written there: digits 0-9 only, nothing before or
// after, from `lo` to `hi`.
bool parse_decimal(std::string_view s, int lo, int hi, int& out);

// A UART's address and IRQ as written there: "3F8:4", the address in hex, the IRQ from 0
// to 15.
bool parse_hex_irq(std::string_view s, std::uint16_t& base, int& irq);

// Parses argv[1..], the default UARTs of `set` added after those of the command line; on a
// bad value returns nullopt with a one-line message in `error`.
std::optional<MachineOptions> parse_machine_options(int argc, char** argv, const OptionSet& set,
                                                    std::string& error);

// The text of --help: `usage` (the program's first lines), the program's own options, the
// machine options the program is offered and the endpoints.
std::string machine_options_help(const std::string& usage, const OptionSet& set);

// What --help is made from, as rows for the build to make the manual pages and the shell
// completion from: one a line, its fields apart by tabs, a help's line breaks as spaces.
//   usage      LINE                     each line of `usage`
//   option     FLAG VALUE USAGE HELP    the program's own options (VALUE empty: none)
//   machine    FLAG VALUE USAGE HELP    machine options (USAGE and HELP empty: the row
//                                       shares the line of the one before)
//   endpoint   NAME USAGE HELP          the endpoint kinds
//   uart-type  NAME                     what --uart-type takes, the default first
//   fault      NAME                     what --fault takes (where the program has it)
// VALUE is what the option's value is called (EP, HEX:IRQ=EP, real|virtual).
inline constexpr const char* kHelpRowsFlag = "--help-rows";
std::string machine_options_rows(const std::string& usage, const OptionSet& set);

}  // namespace host
