#include "devchat/devchat.h"

namespace devchat {

namespace {

const std::vector<std::string> kUsage = {
    "Usage : devchat [devicename] < [input] > [output]",
    "Example :",
    "   devchat com1",
    "   devchat com8 > abc.doc",
    "   devchat mydriver < abc.doc",
};
const std::vector<std::string> kConsoleUsage = {
    "Usage : devchat [devicename] ",
    "< [input file] > [output file]",
    "Example :",
    "   devchat com1",
    "   devchat com8 > abc.doc",
    "   devchat mydriver < abc.doc",
};
const std::vector<std::string> kBanner = {
    "SERIAL DRIVER Communication Ascii Terminal V1.00",
    "Made by the board maker for its serial boards",
    "Type ^Z to stop communication.",
};
const std::vector<std::string> kConsoleBanner = {
    "SERIAL DRIVER Communication ascii terminal V1.00",
    "From the board maker, for its multi-port serial boards",
    "Type ^Z to stop communication.",
};

constexpr int kIoErrorExit = 3;

void message(plat::Pc& pc, Devchat& st, const std::string& text) {
    if constexpr (kConsoleBuild) {
        pc.line_text(text);
        pc.line_end();
    } else {
        output_text(st.out, text + "\n");
    }
}

// Puts every terminal back, closes the device and writes out what is buffered. Safe to
// call twice; runs on every way out of the program.
void finish(plat::Pc& pc, Devchat& st) {
    hw::Machine& m = pc.machine();
    keyboard_close(m, st.kb);
    device_close(m, st.dev);
    stop_signals_close(m, st.sig);
    if (st.sleep_hook >= 0) {
        m.before_sleep.erase(m.before_sleep.begin() + st.sleep_hook);
        st.sleep_hook = -1;
    }
    if constexpr (!kConsoleBuild) output_flush(st.out);
}

[[noreturn]] void end(plat::Pc& pc, Devchat& st, int status) {
    finish(pc, st);
    pc.exit(status);
}

// The run-time error report of the console build: a device that fails ends the program.
[[noreturn]] void io_error(plat::Pc& pc, Devchat& st, const char* what) {
    message(pc, st, std::string("I/O error ") + what + " the device.");
    end(pc, st, kIoErrorExit);
}

// Is a key waiting? Consumes nothing. With nothing waiting and nothing changed since the
// last look, the machine sleeps here until the keyboard or the device has something.
bool key_check(plat::Pc& pc, Devchat& st) {
    if constexpr (kConsoleBuild) {
        return pc.kbhit();
    } else {
        hw::Machine& m = pc.machine();
        m.service();
        if (keyboard_waiting(st.kb)) return true;
        m.idle_poll(true);
        return keyboard_waiting(st.kb);
    }
}

std::uint8_t key_read(plat::Pc& pc, Devchat& st) {
    if constexpr (kConsoleBuild) {
        return static_cast<std::uint8_t>(pc.getch());
    } else {
        return keyboard_read(pc.machine(), st.kb);
    }
}

void show(plat::Pc& pc, Devchat& st, std::uint8_t b) {
    if constexpr (kConsoleBuild) {
        pc.line_char(b);
    } else {
        output_put(st.out, b);
    }
}

bool arguments_ok(const std::vector<std::string>& args) {
    return kConsoleBuild ? args.size() == 1 : !args.empty();
}

void start_streams(plat::Pc& pc, Devchat& st) {
    hw::Machine& m = pc.machine();
    output_open(st.out);
    stop_signals_open(m, st.sig);
    st.sleep_hook = static_cast<int>(m.before_sleep.size());
    m.before_sleep.push_back([&st] {
        if (st.out.device) output_flush(st.out);
    });
}

}  // namespace

void devchat_main(plat::Pc& pc, const std::vector<std::string>& args, Devchat& st) {
    hw::Machine& m = pc.machine();
    if constexpr (!kConsoleBuild) start_streams(pc, st);
    try {
        if (!arguments_ok(args)) {
            for (const auto& line : kConsoleBuild ? kConsoleUsage : kUsage) message(pc, st, line);
            end(pc, st, 1);
        }
        if (!device_open(m, st.dev, args[0])) {
            message(pc, st, "No such device.");
            end(pc, st, 2);
        }
        if constexpr (!kConsoleBuild) {
            device_raw(st.dev);
            keyboard_open(m, st.kb);  // raw before the banner: nothing typed is echoed
        }
        for (const auto& line : kConsoleBuild ? kConsoleBanner : kBanner) message(pc, st, line);

        // Keys first; each pass moves at most one byte in one direction.
        for (;;) {
            if (st.sig.stop) break;
            if (!key_check(pc, st)) {
                ReadResult r = device_read(m, st.dev, st.ch);
                if (r == ReadResult::kByte) show(pc, st, st.ch);
                // The console build reads the device as a file of bytes: its end is an
                // error there too (a hung-up line reads as its end).
                if (kConsoleBuild && (r == ReadResult::kError || r == ReadResult::kEnded))
                    io_error(pc, st, "reading");
                continue;
            }
            st.key = key_read(pc, st);
            if (kConsoleBuild && st.key == kCtrlZ) break;
            bool sent = device_write(m, st.dev, st.key, st.sig.stop);
            if (kConsoleBuild && !sent) io_error(pc, st, "writing");
            if (st.key == kCtrlZ) break;
        }
    } catch (...) {
        finish(pc, st);  // an Exit thrown from a signal or an error on the way
        throw;
    }
    // Stopped from outside: what was already taken from the device still reaches the
    // output, and the status says by which signal, as the shell's would.
    if (st.sig.stop) {
        while (st.dev.in_pos < st.dev.in_len) show(pc, st, st.dev.in[st.dev.in_pos++]);
    }
    end(pc, st, st.sig.stop ? 128 + st.sig.signal : 0);
}

}  // namespace devchat
