#include "host/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/devices.h"
#include "host/epoll_wait.h"
#include "host/messages.h"
#include "host/signal_watch.h"
#include "host/trace_tap.h"

namespace host {

namespace {

// A standard descriptor the caller left closed reads as end of input and writes nowhere;
// otherwise the next descriptor opened (a pty, the front end's pipe) would take its place.
void open_missing_standard_fds() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0 && null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
}

// One line for each file the program wrote that lost bytes (a full disk, say): the screen
// did not show it, so the user learns it here.
void report_losses(const plat::Files& files, Messages& messages) {
    for (const plat::Files::Loss& loss : files.losses()) {
        std::string line = loss.name + ": " + std::to_string(loss.bytes) + " bytes lost";
        if (loss.error != 0) line += std::string(" (") + std::strerror(loss.error) + ")";
        messages.say(line);
    }
}

// The words of the command line that were machine options (not left for the program).
std::vector<std::string> machine_words(int argc, char** argv,
                                       const std::vector<std::string>& rest) {
    std::vector<std::string> words;
    std::size_t r = 0;
    for (int i = 1; i < argc; ++i) {
        if (r < rest.size() && rest[r] == argv[i])
            ++r;
        else
            words.emplace_back(argv[i]);
    }
    return words;
}

// The first lines of --help.
std::string usage_text(const ProgramInfo& info) {
    if (!info.usage.empty()) return info.usage;
    const char* own = info.options.program_options.empty() ? "" : " [options]";
    return "Usage: " + info.name + own + " [machine options]\n";
}

// "linetap 0.1.0"; the suite's other programs name it: "devchat (linetap) 0.1.0".
void print_version(const std::string& name) {
    const std::string who = name == "linetap" ? name : name + " (linetap)";
    std::printf("%s %s\n", who.c_str(), LT_VERSION);
}

// A run refused before the program starts: one line, status 2.
int refuse(const std::string& program, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), why.c_str());
    return 2;
}

}  // namespace

int run(int argc, char** argv, const ProgramInfo& program_info,
        const std::function<void(plat::Pc&, const MachineOptions&)>& program) {
    open_missing_standard_fds();
    ProgramInfo info = program_info;  // as this run has it, once the options are read
    MachineOptions opts;
    // For the build, which makes the manual pages and the shell completion from these rows;
    // no option of the program's, so --help does not list it.
    if (info.takes_machine_options && argc == 2 && std::string(argv[1]) == kHelpRowsFlag) {
        std::fputs(machine_options_rows(usage_text(info), info.options).c_str(), stdout);
        return 0;
    }
    if (info.takes_machine_options) {
        std::string error;
        auto parsed = parse_machine_options(argc, argv, info.options, error);
        if (!parsed) return refuse(info.name, error);
        opts = *parsed;
        if (opts.help) {
            std::fputs(machine_options_help(usage_text(info), info.options).c_str(), stdout);
            return 0;
        }
        if (opts.version) {
            print_version(info.name);
            return 0;
        }
        for (const std::string& word : opts.rest)
            if (!info.takes_arguments && word.rfind("--", 0) == 0)
                return refuse(info.name, "unknown option '" + word + "' (see --help)");
    } else {
        // Its first word is the program's own (a device, a file), unless it asks for this.
        if (argc > 1 && std::string(argv[1]) == "--version") {
            print_version(info.name);
            return 0;
        }
        for (int i = 1; i < argc; ++i) opts.rest.emplace_back(argv[i]);
    }
    if (std::string error; program_info.on_options && !program_info.on_options(opts, info, error))
        return refuse(info.name, error);

    hw::MachineConfig cfg;
    cfg.virtual_clock = opts.virtual_clock;
    if (opts.master_mask) cfg.master_mask = *opts.master_mask;
    if (opts.slave_mask) cfg.slave_mask = *opts.slave_mask;
    hw::Machine machine(cfg, std::make_unique<EpollWait>());
    SignalWatch signals(machine, info.on_end_request);
    // What the run has to tell besides the screen, the endpoints' lines among them from
    // the moment they are made (see Messages).
    Messages messages(info.name);
    MessageRoute route(machine, messages);
    std::string error;
    if (!build_devices(machine, opts, error) ||
        (info.hardware && !info.hardware(machine, opts, error)))
        return refuse(info.name, error);
    std::unique_ptr<TraceSession> trace;
    TraceOptions trace_opts{opts.trace, opts.trace_gap, info.name,
                            machine_words(argc, argv, opts.rest),
                            [&messages](const std::string& why) { messages.say(why); }};
    if (!opts.trace.empty() && !(trace = start_trace(machine, trace_opts, error)))
        return refuse(info.name, error);
    auto finish_trace = [&] {
        if (!trace) return;
        trace->finish();
        messages.to_trace = nullptr;
    };
    if (trace) messages.to_trace = [&trace](const hw::HostMessage& m) { trace->note(m); };

    int status = 0;
    bool input_ended = false;
    int stdout_error = 0;
    {
        plat::Pc pc(machine, info.stdout_to);
        auto session = start_front_end(machine, info.screen);
        signals.set_front_end(session.get());
        if (session && session->shows_screen()) messages.hold();
        // The way out, whatever ended the program: the files closed, what they lost told
        // (into the trace too), the trace and the front end finished.
        auto wind_down = [&] {
            pc.files().close_all();
            report_losses(pc.files(), messages);
            finish_trace();
            if (session) session->finish();
            signals.set_front_end(nullptr);
        };
        try {
            program(pc, opts);
        } catch (const plat::Exit& e) {
            status = e.status;
            if (!e.message.empty()) messages.say(e.message);
        } catch (const hw::Halt&) {
            status = 0;
        } catch (const InputEnded&) {
            status = kInputEndedStatus;
            input_ended = true;
        } catch (const plat::StdoutFailed& e) {
            stdout_error = e.error;
        } catch (...) {
            wind_down();
            messages.release();
            throw;
        }
        if (!pc.stdout_flush() && stdout_error == 0) stdout_error = pc.stdout_error();
        wind_down();
    }
    // The terminal is back: what waited is told now, and the rest as it comes.
    messages.release();
    if (int sig = signals.late_request()) status = 128 + sig;
    if (input_ended) messages.say("standard input ended while waiting for a key");
    if (stdout_error != 0) {
        // What the program wrote could not all arrive: never an ending to call a success.
        messages.say(std::string("standard output: ") + std::strerror(stdout_error));
        if (status == 0) status = 1;
    }
    return status;
}

}  // namespace host
