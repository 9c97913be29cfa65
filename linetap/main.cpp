// linetap on the emulated PC: two COM ports on the demo devices unless told otherwise. Its
// own options preset what the dialogs would set; with --go and no terminal it runs the live
// mode without a screen until it is asked to end.
#include <unistd.h>

#include "host/endpoint_kinds.h"
#include "host/host_endpoints.h"
#include "host/run.h"
#include "hw/uart.h"
#include "linetap/capture/capture.h"
#include "linetap/linetap.h"
#include "linetap/preset.h"

namespace {

// "3F8:4": a port's address and IRQ, as --uart writes them.
bool parse_port(const std::string& v, std::uint16_t& addr, std::int16_t& irq, std::string& error) {
    int n = 0;
    if (!host::parse_hex_irq(v, addr, n)) return false;
    if (!linetap::irq_offered(n, error)) return false;
    irq = static_cast<std::int16_t>(n);
    return true;
}

bool parse_ports(const std::string& v, linetap::Preset& p, std::string& error) {
    const std::size_t comma = v.find(',');
    if (comma == std::string::npos || !parse_port(v.substr(0, comma), p.addr1, p.irq1, error) ||
        !parse_port(v.substr(comma + 1), p.addr2, p.irq2, error)) {
        if (error.empty()) error = "expected ADDR:IRQ,ADDR:IRQ, for example 3F8:4,2F8:3";
        return false;
    }
    p.ports = true;
    return true;
}

std::vector<host::ProgramOption> preset_options(linetap::Preset& p) {
    using Parse = bool (*)(const std::string&, linetap::Preset&, std::string&);
    auto into = [&p](Parse parse) {
        return [&p, parse](const std::string& v, std::string& e) { return parse(v, p, e); };
    };
    return {
        {"--line", "RATE,FORMAT",
         std::string("the setup's rate and format, for example 115200,8N1 or 9600,7E1 (with "
                     "--go or --ports, ") +
             linetap::kDefaultLine + " unless written)",
         into(linetap::parse_line)},
        {"--ports", "ADDR:IRQ,ADDR:IRQ", "the setup's two ports (default 3F8:4,2F8:3)",
         into(parse_ports)},
        {"--go", linetap::mode_names("|"), "start that live mode at once", into(linetap::parse_go)},
        {"--view", linetap::view_names("|"), "the live mode's format", into(linetap::parse_view)},
        {"--capture", "FILE1,FILE2", "capture files of the live mode (default: none)",
         into(linetap::parse_capture)},
    };
}

// What main's hooks share over one run.
struct Run {
    linetap::Preset preset;
    bool headless = false;  // a live mode of --go without a terminal: no screen
    int end_signal = 0;     // the request to end that such a run had, 0 while none
    hw::Machine* machine = nullptr;
};

// A bare word is no option of linetap's; a live mode without a terminal runs with no
// screen, which only a request from outside ends; without --go there is nothing to run
// without the screen.
bool settle(const host::MachineOptions& opts, Run& r, host::ProgramInfo& info, std::string& error) {
    for (const std::string& word : opts.rest) {
        error = word.rfind('-', 0) == 0
                    ? "unknown option '" + word + "' (see --help)"
                    : "'" + word + "' is no option; to watch a device, write --com1 " + word;
        return false;
    }
    if (!linetap::check_preset(r.preset, error)) return false;
    if (r.preset.go >= 0 && !(isatty(STDIN_FILENO) && isatty(STDOUT_FILENO))) {
        r.headless = true;
        info.screen = host::ScreenUse::kNone;
        info.on_end_request = [&r](int sig) { r.end_signal = sig; };
        return true;
    }
    if (!isatty(STDOUT_FILENO)) {
        error =
            "standard output is not a terminal, which the screen needs (--go runs a live "
            "mode without one)";
        return false;
    }
    return true;
}

// The line endpoints of a --go run's two ports take nothing from their ptys until the mode
// listens: what a program writes there once the link is up is never lost to the probes.
void hold_lines(const Run& r, bool hold) {
    for (std::uint16_t addr : {r.preset.addr1, r.preset.addr2})
        if (auto* uart = dynamic_cast<hw::Uart*>(r.machine->device_at(addr)))
            host::hold_until_listened(uart->endpoint(), hold);
}

void listening(const Run& r) {
    hold_lines(r, false);
    // Without a screen, the one sign that the line is live.
    if (r.headless)
        host::say(*r.machine, std::string(linetap::kModeNames[r.preset.go]) + " mode on " +
                                  host::hex(r.preset.addr1) + " and " + host::hex(r.preset.addr2) +
                                  " until SIGINT, SIGTERM or SIGHUP");
}

}  // namespace

int main(int argc, char** argv) {
    Run r;
    host::ProgramInfo info;
    info.name = "linetap";
    info.screen = host::ScreenUse::kFullScreen;
    info.takes_arguments = false;
    info.options.default_uarts = {host::UartOption{0x3F8, 4, "demo-dte"},
                                  host::UartOption{0x2F8, 3, "demo-dce"}};
    info.options.program_options = preset_options(r.preset);
    info.on_options = [&r](const host::MachineOptions& opts, host::ProgramInfo& run,
                           std::string& error) { return settle(opts, r, run, error); };
    info.hardware = [&r](hw::Machine& m, const host::MachineOptions&, std::string&) {
        r.machine = &m;
        if (r.preset.go >= 0) hold_lines(r, true);
        return true;
    };
    return host::run(argc, argv, info, [&r](plat::Pc& pc, const host::MachineOptions&) {
        linetap::Linetap lt(pc);
        lt.end_request = &r.end_signal;
        lt.on_listening = [&r] { listening(r); };
        linetap::run(lt, r.preset);
    });
}
