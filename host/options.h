#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

// A UART placed by a machine option: --comN EP or --uart HEX:IRQ=EP.
struct UartOption {
    std::uint16_t base = 0;
    int irq = 0;
    std::string endpoint;
    bool com_port = true;  // interrupt reaches the IRQ only while OUT2 is set
};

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
    std::vector<std::string> rest;
};

// Parses argv[1..]; on a bad value returns nullopt with a one-line message in `error`.
std::optional<MachineOptions> parse_machine_options(int argc, char** argv, std::string& error);

// The text of --help: the machine options and the endpoints.
std::string machine_options_help(const std::string& program);

}  // namespace host
