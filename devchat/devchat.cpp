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

void message(plat::Pc& pc, const std::string& text) {
    if constexpr (kConsoleBuild) {
        pc.line_text(text);
        pc.line_end();
    } else {
        for (char c : text + "\n") pc.text_put(static_cast<std::uint8_t>(c));
    }
}

// Puts every terminal back, closes the device and writes out what is buffered. Safe to
// call twice; runs on every way out of the program.
void finish(plat::Pc& pc, Devchat& st) {
    if constexpr (!kConsoleBuild) pc.stdin_keys_close();
    if (st.dev >= 0) pc.dev_close(st.dev);
    st.dev = -1;
    if constexpr (!kConsoleBuild) pc.text_flush();
}

[[noreturn]] void end(plat::Pc& pc, Devchat& st, int status) {
    finish(pc, st);
    pc.exit(status);
}

// The run-time error report of the console build: a device that fails ends the program.
[[noreturn]] void io_error(plat::Pc& pc, Devchat& st, const char* what) {
    message(pc, std::string("I/O error ") + what + " the device.");
    end(pc, st, kIoErrorExit);
}

// Is a key waiting? Consumes nothing. With nothing waiting and nothing changed since the
// last look, the machine sleeps here until the keyboard or the device has something.
bool key_check(plat::Pc& pc) {
    if constexpr (kConsoleBuild) {
        return pc.kbhit();
    } else {
        return pc.stdin_key_waiting();
    }
}

std::uint8_t key_read(plat::Pc& pc) {
    if constexpr (kConsoleBuild) {
        return static_cast<std::uint8_t>(pc.getch());
    } else {
        return pc.stdin_key();
    }
}

void show(plat::Pc& pc, std::uint8_t b) {
    if constexpr (kConsoleBuild) {
        pc.line_char(b);
    } else {
        pc.text_put(b);
    }
}

// What was already taken from the device (the platform reads ahead) still reaches the
// output when the loop ends, by Ctrl-Z or from outside, as it would have on the next passes:
// nothing the device delivered is lost.
void show_held(plat::Pc& pc, Devchat& st) {
    while (st.dev >= 0 && pc.dev_held(st.dev) > 0 && pc.dev_read(st.dev, st.ch) == 1)
        show(pc, st.ch);
}

bool arguments_ok(const std::vector<std::string>& args) {
    return kConsoleBuild ? args.size() == 1 : !args.empty();
}

bool asks_for_help(const std::vector<std::string>& args) {
    return !args.empty() && (args[0] == "--help" || args[0] == "-h");
}

}  // namespace

void devchat_main(plat::Pc& pc, const std::vector<std::string>& args, Devchat& st) {
    try {
        if (!arguments_ok(args) || asks_for_help(args)) {
            for (const auto& line : kConsoleBuild ? kConsoleUsage : kUsage) message(pc, line);
            end(pc, st, asks_for_help(args) ? 0 : 1);
        }
        st.dev = pc.dev_open(args[0]);
        if (st.dev < 0) {
            message(pc, "No such device.");
            end(pc, st, 2);
        }
        if constexpr (!kConsoleBuild) {
            if (pc.dev_is_char(st.dev)) pc.dev_raw(st.dev);
            pc.stdin_keys_open();  // raw before the banner: nothing typed is echoed
        }
        for (const auto& line : kConsoleBuild ? kConsoleBanner : kBanner) message(pc, line);

        // Keys first; each pass moves at most one byte in one direction.
        for (;;) {
            if (!key_check(pc)) {
                int r = pc.dev_read(st.dev, st.ch);
                if (r == 1) show(pc, st.ch);
                // The console build reads the device as a file of bytes: its end is an
                // error there too (a hung-up line reads as its end).
                if (kConsoleBuild && r < 0) io_error(pc, st, "reading");
                continue;
            }
            st.key = key_read(pc);
            if (kConsoleBuild && st.key == kCtrlZ) break;
            bool sent = pc.dev_write(st.dev, st.key) == 1;
            if (kConsoleBuild && !sent) io_error(pc, st, "writing");
            if (st.key == kCtrlZ) break;
        }
    } catch (const plat::Exit&) {
        show_held(pc, st);  // ended from outside (a signal) or on the way out
        finish(pc, st);
        throw;
    } catch (...) {
        finish(pc, st);
        throw;
    }
    show_held(pc, st);
    end(pc, st, 0);
}

}  // namespace devchat
