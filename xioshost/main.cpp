// xios-host: boots the multi-user system stand-in on a machine with the serial boards,
// loads a driver from a device line and keeps the system running.
#include <signal.h>
#include <sys/auxv.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "edge/guard.h"
#include "host/devices.h"
#include "host/host_endpoints.h"
#include "host/log_limit.h"
#include "host/net_endpoints.h"
#include "host/run.h"
#include "hw/board.h"
#include "os/system.h"
#include "xioshost/linux_ports.h"
#include "xioshost/tcp_ports.h"

namespace {

constexpr int kLastPort = xios::kMaxPorts - 1;

struct HostOptions {
    bool boot_only = false;
    // The boards, in the order the driver numbers their ports: board 1's from 0 up, then
    // board 2's. Each has a --boardN option.
    std::vector<host::BoardSpec> boards = {
        {{0x180, 8, 5, 0x1C2}, "board 1"},
        {{0x280, 8, 5, 0x2C2}, "board 2"},
    };
    std::vector<std::string> ports = std::vector<std::string>(xios::kMaxPorts, "loop");
    std::vector<bool> port_written = std::vector<bool>(xios::kMaxPorts);  // by --port
    std::string device_line;
    xioshost::LinuxPortsOptions linux_ports;
    int rfc2217_base = 0;  // 0: the ports are not served over TCP
    edge::HoldRules rfc2217_rules;
    xioshost::PortsDir ports_dir;           // checked and locked before the boot
    std::vector<host::BoardPort> port_map;  // driver port number -> board and UART
    hw::Machine* machine = nullptr;         // the one the boards are on, for the system stand-in
    bool stop = false;                      // asked from outside to stop (SIGTERM, SIGINT ...)
};

const char* kUsage =
    "Usage: xios-host [options] DRIVER [OPTION...]\n"
    "Loads DRIVER with the device line \"DRIVER OPTION...\" and keeps the system running.\n"
    "A DRIVER without a '/' is one of the suite's driver files: VANTOF16 or VANTOF08.\n";

#ifndef LT_DRIVERDIR_FROM_BIN
#error "LT_DRIVERDIR_FROM_BIN must give the driver files' directory relative to this program's"
#endif

// Where the suite's driver files lie: beside this program's directory as the suite is laid
// out (bin/xios-host, lib/linetap/VANTOF16), wherever it was installed; the build tree has
// the same layout. Without /proc (a bare chroot), the path this program was started by.
std::string driver_dir() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        const auto* started_as = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
        exe = started_as ? started_as : "xios-host";
    }
    return (exe.parent_path() / LT_DRIVERDIR_FROM_BIN).lexically_normal().string();
}

// A driver port number N of "N=..." (0 to kLastPort), or -1.
int port_number(const std::string& s) {
    int n = -1;
    return host::parse_decimal(s, 0, kLastPort, n) ? n : -1;
}

bool parse_board(const std::string& v, hw::BoardLayout& b, std::string& error) {
    auto comma = v.find(',');
    if (comma != std::string::npos &&
        host::parse_hex16(std::string_view(v).substr(0, comma), b.base) &&
        host::parse_hex16(std::string_view(v).substr(comma + 1), b.vect_port))
        return true;
    error = "expected BASE,VECTOR in hexadecimal, for example 180,1C2";
    return false;
}

host::OptionSet host_options(HostOptions& o) {
    const std::string last = std::to_string(kLastPort);
    host::OptionSet set;
    set.program_options = {
        {"--boot-only", "", "exit after INIT: 0 when it succeeded, 1 when it failed",
         [&o](const std::string&, std::string&) { return o.boot_only = true; }},
    };
    for (std::size_t b = 0; b < o.boards.size(); ++b) {
        const hw::BoardLayout& l = o.boards[b].layout;
        const std::string fallback =
            "(default " + host::hex(l.base) + "," + host::hex(l.vect_port) + ")";
        set.program_options.push_back(
            {"--board" + std::to_string(b + 1), "BASE,VECTOR",
             b == 0 ? o.boards[b].name + "'s first UART and vector register " + fallback
                    : o.boards[b].name + "'s " + fallback,
             [&o, b](const std::string& v, std::string& e) {
                 return parse_board(v, o.boards[b].layout, e);
             }});
    }
    set.program_options.insert(
        set.program_options.end(),
        {
            {"--board-irq", "N", "the boards' interrupt line (default 5)",
             [&o](const std::string& v, std::string& e) {
                 int irq = -1;
                 if (!host::parse_decimal(v, 0, 15, irq) || irq == 2) {
                     e = "expected an IRQ from 0 to 15 (not 2)";
                     return false;
                 }
                 for (host::BoardSpec& b : o.boards) b.layout.irq = irq;
                 return true;
             }},
            {"--port", "N=EP", "what port N (0-" + last + ") is wired to (default loop)",
             [&o, last](const std::string& v, std::string& e) {
                 auto eq = v.find('=');
                 int n = port_number(v.substr(0, eq));
                 if (eq == std::string::npos || n < 0 || eq + 1 >= v.size()) {
                     e = "expected N=ENDPOINT with N from 0 to " + last + ", for example 3=pty";
                     return false;
                 }
                 o.ports[n] = v.substr(eq + 1);
                 o.port_written[n] = true;
                 return true;
             }},
            {"--ports-dir", "DIR",
             "where the links port0 ... port" + last + " to the ports' ptys go\n(default ./ports)",
             [&o](const std::string& v, std::string&) {
                 o.linux_ports.dir = v;
                 return true;
             }},
            {"--rfc2217", "BASE[,...]",
             std::string("also serve port N over TCP (RFC 2217 or plain) at 127.0.0.1:BASE+N, "
                         "one client at a time") +
                 host::kHoldRulesHelp,
             [&o](const std::string& v, std::string& e) {
                 const std::size_t comma = v.find(',');
                 if (!host::parse_decimal(v.substr(0, comma), 1, 65535 - kLastPort,
                                          o.rfc2217_base)) {
                     e = "expected a TCP port from 1 to " + std::to_string(65535 - kLastPort);
                     return false;
                 }
                 return comma == std::string::npos ||
                        host::parse_hold_rules(v.substr(comma + 1), o.rfc2217_rules, e);
             }},
            {"--port-format", "N=FMT", "character format of port N, for example 7E1 (default 8N1)",
             [&o](const std::string& v, std::string& e) {
                 auto eq = v.find('=');
                 int n = port_number(v.substr(0, eq));
                 if (eq == std::string::npos || n < 0 ||
                     !xioshost::parse_port_format(v.substr(eq + 1),
                                                  o.linux_ports.line_control[n])) {
                     e = "expected N=FORMAT, for example 3=7E1";
                     return false;
                 }
                 return true;
             }},
        });
    return set;
}

// The words left after the options: the driver file and its device line.
bool take_device_line(const std::vector<std::string>& rest, HostOptions& o, std::string& error) {
    if (rest.empty()) {
        error = "no driver file given";
        return false;
    }
    if (rest[0].rfind("--", 0) == 0) {
        error = rest[0] + ": unknown option (see --help)";
        return false;
    }
    for (const auto& w : rest) o.device_line += (o.device_line.empty() ? "" : " ") + w;
    return true;
}

// The boards, their ports wired as --port says; a cable names the other driver port.
bool build_boards(hw::Machine& m, const host::MachineOptions& mo, HostOptions& o,
                  std::string& error) {
    int uarts = 0;
    for (const host::BoardSpec& b : o.boards) uarts += b.layout.uarts;
    if (uarts > xios::kMaxPorts) {
        error = "the boards have " + std::to_string(uarts) + " UARTs; a driver serves " +
                std::to_string(xios::kMaxPorts) + " ports at the most";
        return false;
    }
    std::vector<host::Socket> sockets;
    for (const host::BoardSpec& b : o.boards) {
        for (int i = 0; i < b.layout.uarts; ++i) {
            const std::size_t n = sockets.size();
            const std::string option = "--port " + std::to_string(n) + "=";
            sockets.push_back(host::Socket{o.ports.at(n), option + o.ports[n], option,
                                           std::to_string(n), !o.port_written[n]});
        }
    }
    auto find_peer = [](const std::string& arg, std::string& why) {
        int n = port_number(arg);
        if (n < 0) why = "expected cable:N with N from 0 to " + std::to_string(kLastPort);
        return n;
    };
    std::vector<hw::Board*> built;
    if (!host::build_boards(m, o.boards, sockets, find_peer, mo, built, error)) return false;
    o.port_map = host::board_ports(built);
    // A pty far end of a port is a device with hardware flow control: it honours RTS.
    for (const host::BoardPort& p : o.port_map) host::honour_rts(p.uart().endpoint());
    return true;
}

void run_system(plat::Pc& pc, const HostOptions& o) {
    hw::Machine& m = *o.machine;
    os::System system(pc, m);
    os::LoadResult r = system.load(o.device_line, driver_dir());
    pc.stdout_flush();
    if (!r.error.empty()) {
        std::fprintf(stderr, "xios-host: %s\n", r.error.c_str());
        pc.exit(1);
    }
    if (!r.loaded)
        std::fprintf(stderr, "xios-host: the driver was not installed: %s\n", r.failure.c_str());
    if (o.boot_only || !r.loaded) pc.exit(r.loaded ? 0 : 1);
    // The links appear once the driver's ports are live: whatever arrives during its
    // start-up period (xios::kStartupTicks ticks from INIT) never reaches a ring.
    // One tick more than the period, so the driver's countdown has surely reached 0.
    const hw::Micros live = m.now() + (xios::kStartupTicks + 1) * hw::kTick;
    const std::string driver = o.device_line.substr(0, o.device_line.find(' '));
    std::fprintf(stderr, "xios-host: %s is loaded\n",
                 driver.substr(driver.find_last_of('/') + 1).c_str());
    std::fprintf(stderr,
                 "xios-host: its ports are offered in %.0f s, when the driver's start-up "
                 "period of %d timer ticks is over\n",
                 static_cast<double>(live - m.now()) / hw::kSecond, xios::kStartupTicks);
    // A request for a core dump from the keyboard ends the system as SIGTERM does: the
    // ports and their links go away cleanly.
    edge::guard_end_on(SIGQUIT);
    // Each port's settings changes, and each repeated note, at most about once a second.
    host::LogLimit log(
        m, [](const std::string& line) { std::fprintf(stderr, "xios-host: %s\n", line.c_str()); });
    xioshost::LinuxPortsOptions lp = o.linux_ports;
    auto log_settings = [&o, &log](int port, int flow) {
        hw::LineFormat f = o.port_map[static_cast<std::size_t>(port)].uart().format();
        const char* flow_name = flow == xios::kFlowRtsCts    ? "RTS/CTS"
                                : flow == xios::kFlowDtrDsr  ? "DTR/DSR"
                                : flow == xios::kFlowXonXoff ? "XON/XOFF"
                                                             : "none";
        const char* stop = f.stop_halves == 3 ? "1.5" : f.stop_halves == 4 ? "2" : "1";
        char line[128];
        std::snprintf(
            line, sizeof line, "port %d: %.0f bit/s (divisor %u), %d%c%s, flow control %s", port,
            f.bit_rate(), static_cast<unsigned>(f.divisor), f.data_bits, f.parity, stop, flow_name);
        log.say("settings of port " + std::to_string(port), line);
    };
    lp.on_settings = log_settings;
    lp.on_note = [&log](const std::string& line) { log.say(line, line); };
    m.at(live, [] {});
    system.block_until([&] { return m.now() >= live || o.stop; });
    if (o.stop) pc.exit(0);
    xioshost::LinuxPorts ports(system, lp);
    std::string error;
    const int port_count = static_cast<int>(o.port_map.size());
    if (!ports.start(o.ports_dir, port_count, error)) {
        std::fprintf(stderr, "xios-host: %s\n", error.c_str());
        pc.exit(1);
    }
    std::fprintf(stderr, "xios-host: %d ports offered in %s\n", ports.offered(), lp.dir.c_str());
    xioshost::TcpPortsOptions tp;
    tp.base = o.rfc2217_base;
    tp.rules = o.rfc2217_rules;
    tp.pty_of = [&lp](int port) { return lp.dir + "/port" + std::to_string(port); };
    tp.format_of = [&o](int port) {
        return o.port_map[static_cast<std::size_t>(port)].uart().format();
    };
    tp.on_settings = log_settings;
    // The TCP side's notes of one port (clients that come and go, their refused requests)
    // are one stream, so that a held line never comes out after a later one.
    tp.on_note = [&log](const std::string& line) {
        log.say("tcp " + line.substr(0, line.find(':')), line);
    };
    xioshost::TcpPorts tcp(system, ports, tp);
    if (o.rfc2217_base) {
        if (!tcp.start(port_count, error)) {
            std::fprintf(stderr, "xios-host: %s\n", error.c_str());
            pc.exit(1);
        }
        std::fprintf(stderr, "xios-host: %d ports served at 127.0.0.1:%d and up\n", tcp.offered(),
                     o.rfc2217_base);
    }
    system.block_until([&] { return o.stop; });
    pc.exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    HostOptions opts;
    host::ProgramInfo info;
    info.name = "xios-host";
    info.usage = kUsage;
    info.screen = host::ScreenUse::kNone;
    info.stdout_to = plat::StdoutTo::kHost;
    info.options = host_options(opts);
    info.hardware = [&](hw::Machine& m, const host::MachineOptions& mo, std::string& err) {
        opts.machine = &m;
        if (!take_device_line(mo.rest, opts, err) || !build_boards(m, mo, opts, err)) return false;
        // The links' directory is checked before the boot and its start-up period.
        if (!opts.boot_only) {
            if (!xioshost::open_ports_dir(opts.linux_ports.dir, opts.ports_dir, err)) return false;
        }
        return true;
    };
    info.on_end_request = [&opts](int) { opts.stop = true; };
    return host::run(argc, argv, info,
                     [&](plat::Pc& pc, const host::MachineOptions&) { run_system(pc, opts); });
}
