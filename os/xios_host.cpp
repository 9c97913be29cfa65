// xios-host: boots the multi-user system stand-in on a machine with the serial boards,
// loads a driver from a device line and keeps the system running.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host_endpoints.h"
#include "host/run.h"
#include "hw/board.h"
#include "hw/endpoints/plugs.h"
#include "os/linux_ports.h"
#include "os/system.h"

namespace {

// One tick more than the 200-tick start-up period: 201 * 54925 µs is 11,039,925 µs, so the ports
// are offered about 11 seconds after loading.
constexpr int kStartupTicks = 201;
constexpr hw::Micros kTickMicros = 54925;

// Goes from 0 to 1 once and is never reset. The handler does nothing but set it; the conditions
// given to block_until() in run_system() look at it.
volatile sig_atomic_t g_stop = 0;
void on_signal(int) {
    g_stop = 1;
}

struct HostOptions {
    bool boot_only = false;
    hw::BoardLayout boards[2] = {{0x180, 8, 5, 0x1C2}, {0x280, 8, 5, 0x2C2}};
    // Indexed by 8 * board + UART, so port 11 is UART 3 of the second board.
    std::string ports[16];
    std::string device_line;
    os::LinuxPortsOptions linux_ports;
    // Not owned here: the machine owns the boards. build_boards() fills these in for the settings
    // callback in run_system().
    hw::Board* built[2] = {nullptr, nullptr};
};

const char* kUsage =
    "Usage: xios-host [options] DRIVER [OPTION...]\n"
    "Loads DRIVER with the device line \"DRIVER OPTION...\" and keeps the system running.\n"
    "  --boot-only             exit after INIT: 0 when it succeeded, 1 when it failed\n"
    "  --board1 BASE,VECTOR    board 1's first UART and vector register (default 180,1C2)\n"
    "  --board2 BASE,VECTOR    board 2's (default 280,2C2)\n"
    "  --board-irq N           the boards' interrupt line (default 5)\n"
    "  --port N=EP             what port N (0-15) is wired to (default loop):\n"
    "                          none, loop, loop422, loop423, pty, pty:LINK, /dev/...\n"
    "  --ports-dir DIR         where the links port0 ... port15 to the ports' ptys go\n"
    "                          (default ./ports)\n"
    "  --port-format N=FMT     character format of port N, for example 7E1 (default 8N1)\n"
    "  --clock real|virtual, --irq-masks M,S   machine options\n";

// Four digits at most keep the value within 16 bits. strtoul stops at the first character it can't
// use, so the whole string was a number only if `end` reached its terminator.
bool parse_hex(const std::string& s, std::uint16_t& out) {
    if (s.empty() || s.size() > 4) return false;
    char* end = nullptr;
    out = static_cast<std::uint16_t>(std::strtoul(s.c_str(), &end, 16));
    return *end == '\0';
}

// Splits at the first comma: "180,1C2" gives base 0x180 and vector register 0x1C2. On failure `b`
// may already hold a new base, so the caller must give up, as parse_args() does.
bool parse_board(const std::string& v, hw::BoardLayout& b) {
    auto comma = v.find(',');
    return comma != std::string::npos && parse_hex(v.substr(0, comma), b.base) &&
           parse_hex(v.substr(comma + 1), b.vect_port);
}

// Options are read up to the first argument that doesn't begin with "--". That one is the driver,
// and everything after it belongs to the device line, even if it begins with "--".
bool parse_args(const std::vector<std::string>& args, HostOptions& o, std::string& error) {
    // Set before any --port is seen, since endpoint() refuses an empty name.
    for (auto& p : o.ports) p = "loop";
    std::size_t i = 0;
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        const std::string& a = args[i];
        if (a == "--boot-only") {
            o.boot_only = true;
            continue;
        }
        // Every option handled below takes a value, so this check keeps args[++i] in range.
        if (i + 1 >= args.size()) {
            error = a + ": a value is missing";
            return false;
        }
        const std::string& v = args[++i];
        char* end = nullptr;
        if (a == "--board1" || a == "--board2") {
            // The comparison serves as the index: false (0) for --board1, true (1) for --board2.
            if (!parse_board(v, o.boards[a == "--board2"])) {
                error = a + " " + v + ": expected BASE,VECTOR in hexadecimal, for example 180,1C2";
                return false;
            }
        } else if (a == "--board-irq") {
            long irq = std::strtol(v.c_str(), &end, 10);
            // An empty value is tested for separately because strtol returns 0 for it with *end at
            // the terminator, which would pass as IRQ 0.
            if (v.empty() || *end || irq < 0 || irq > 15 || irq == 2) {
                error = a + " " + v + ": expected an IRQ from 0 to 15 (not 2)";
                return false;
            }
            o.boards[0].irq = o.boards[1].irq = static_cast<int>(irq);
        } else if (a == "--port") {
            auto eq = v.find('=');
            const std::string number = v.substr(0, eq);
            long n = std::strtol(number.c_str(), &end, 10);
            // "3=pty" gives n = 3 and endpoint "pty". An empty number ("=pty") would read as 0,
            // hence the eq == 0 test. The endpoint name itself is not checked until build_boards()
            // runs.
            if (eq == std::string::npos || eq == 0 || *end || n < 0 || n > 15 ||
                eq + 1 >= v.size()) {
                error =
                    a + " " + v + ": expected N=ENDPOINT with N from 0 to 15, for example 3=pty";
                return false;
            }
            o.ports[n] = v.substr(eq + 1);
        } else if (a == "--ports-dir") {
            o.linux_ports.dir = v;
        } else if (a == "--port-format") {
            auto eq = v.find('=');
            const std::string number = v.substr(0, eq);
            long n = std::strtol(number.c_str(), &end, 10);
            // The order matters: n must be known to lie within 0 to 15 before it indexes
            // line_control.
            if (eq == std::string::npos || eq == 0 || *end || n < 0 || n > 15 ||
                !os::parse_port_format(v.substr(eq + 1), o.linux_ports.line_control[n])) {
                error = a + " " + v + ": expected N=FORMAT, for example 3=7E1";
                return false;
            }
        } else {
            error = a + ": unknown option (see --help)";
            return false;
        }
    }
    if (i >= args.size()) {
        error = "no driver file given";
        return false;
    }
    // Joins with single spaces: the arguments DRV, /A and /B become "DRV /A /B".
    for (; i < args.size(); ++i) o.device_line += (o.device_line.empty() ? "" : " ") + args[i];
    return true;
}

// Returns null with `error` set when the name is unknown; the pty and tty makers get the same
// `error` to report through.
std::unique_ptr<hw::Endpoint> endpoint(hw::Machine& m, const std::string& name,
                                       std::string& error) {
    if (name == "none") return hw::make_no_endpoint();
    if (name == "loop") return hw::make_loop_plug(hw::PlugKind::kRs232);
    if (name == "loop422") return hw::make_loop_plug(hw::PlugKind::kRs422);
    if (name == "loop423") return hw::make_loop_plug(hw::PlugKind::kRs423);
    if (name == "pty") return host::make_pty_endpoint(m, "", error);
    // The length test lets a bare "pty:" fall through to the unknown endpoint error instead of
    // asking for a link with no name.
    if (name.rfind("pty:", 0) == 0 && name.size() > 4)
        return host::make_pty_endpoint(m, name.substr(4), error);
    if (name.rfind("/dev/", 0) == 0) return host::make_tty_endpoint(m, name, error);
    error = "unknown endpoint";
    return nullptr;
}

bool build_boards(hw::Machine& m, HostOptions& o, std::string& error) {
    for (int b = 0; b < 2; ++b) {
        // own() hands the board to the machine, so the plain pointer kept in o.built stays usable
        // after this function returns.
        auto* board = m.own(std::make_unique<hw::Board>(m, o.boards[b]));
        o.built[b] = board;
        for (int i = 0; i < 8; ++i) {
            std::string why;
            auto ep = endpoint(m, o.ports[8 * b + i], why);
            if (!ep) {
                error =
                    "--port " + std::to_string(8 * b + i) + "=" + o.ports[8 * b + i] + ": " + why;
                return false;
            }
            board->uart(i).connect(m.own(std::move(ep)));
        }
    }
    return true;
}

// Loads the driver, waits out its start-up period, offers the ports and then sleeps until a
// signal. The code depends on pc.exit() not returning: no branch has a return after it.
void run_system(plat::Pc& pc, const HostOptions& o) {
    os::System system(pc);
    os::LoadResult r = system.load(o.device_line);
    pc.stdout_flush();
    if (!r.error.empty()) {
        std::fprintf(stderr, "xios-host: %s\n", r.error.c_str());
        pc.exit(1);
    }
    // A load that reports no error text but left nothing loaded also ends here, with status 1,
    // whether or not --boot-only was given.
    if (o.boot_only || !r.loaded) pc.exit(r.loaded ? 0 : 1);
    // Installed only after the load, so until here both signals keep the action they had. With no
    // SA_RESTART flag, a blocking call that a signal interrupts fails with EINTR instead of being
    // restarted.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    os::LinuxPortsOptions lp = o.linux_ports;
    // Keeps a reference to `o`, which must outlive the ports; it is main()'s `opts`. Port 11 is
    // looked up as built[1], UART 3.
    lp.on_settings = [&o](int port, int flow) {
        hw::LineFormat f = o.built[port / 8]->uart(port % 8).format();
        const char* flow_name = flow == 4   ? "RTS/CTS"
                                : flow == 2 ? "DTR/DSR"
                                : flow == 1 ? "XON/XOFF"
                                            : "none";
        // Stop bits are counted in halves: 3 is 1.5 bits, 4 is 2, and anything else prints as 1.
        const char* stop = f.stop_halves == 3 ? "1.5" : f.stop_halves == 4 ? "2" : "1";
        std::fprintf(
            stderr, "xios-host: port %d: %.0f bit/s (divisor %u), %d%c%s, flow control %s\n", port,
            f.bit_rate(), static_cast<unsigned>(f.divisor), f.data_bits, f.parity, stop, flow_name);
    };
    // The links appear once the driver's ports are live: whatever arrives during its
    // start-up period (200 ticks from INIT) never reaches a ring.
    hw::Machine& m = pc.machine();
    const hw::Micros live = m.now() + kStartupTicks * kTickMicros;
    // The event does nothing itself; it gives the machine something due at `live`, when the
    // condition below becomes true.
    m.at(live, [] {});
    // A signal also ends this wait, so g_stop is tested again before any port is offered.
    system.block_until([&] { return m.now() >= live || g_stop; });
    if (g_stop) pc.exit(0);
    os::LinuxPorts ports(system, lp);
    std::string error;
    if (!ports.start(r.loaded ? 16 : 0, error)) {
        std::fprintf(stderr, "xios-host: %s\n", error.c_str());
        pc.exit(1);
    }
    std::fprintf(stderr, "xios-host: %d ports offered in %s\n", ports.offered(), lp.dir.c_str());
    system.block_until([] { return g_stop != 0; });
    pc.exit(0);
}

}  // namespace

// `opts` is filled by the hardware callback and read by run_system(), so it lives here, where both
// lambdas can refer to it.
int main(int argc, char** argv) {
    HostOptions opts;
    std::string error;
    // --help is looked for among all arguments, even those after DRIVER, and is answered before
    // any machine exists.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    host::ProgramInfo program;
    program.name = "xios-host";
    program.screen = host::ScreenUse::kNone;
    program.stdout_to = plat::StdoutTo::kHost;
    program.hardware = [&](hw::Machine& m, const host::MachineOptions& mo, std::string& err) {
        // Parsing comes first because the boards are built from its result; `err` holds the
        // message of whichever step failed.
        return parse_args(mo.rest, opts, err) && build_boards(m, opts, err);
    };
    return host::run(argc, argv, program,
                     [&](plat::Pc& pc, const host::MachineOptions&) { run_system(pc, opts); });
}
