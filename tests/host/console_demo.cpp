// A small console program for the real-terminal tests: draws a known screen, shows the key
// bytes it gets, and ends on 'q' (or aborts on 'a', throws on 'x'). In keys mode it writes
// "ready", then each key byte it reads as a number on a line of its own, until 'q'.
//   console_demo screen|lines|keys [PIDFILE]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "host/run.h"

namespace {

void write_pid(const host::MachineOptions& opts) {
    if (opts.rest.size() < 2) return;
    std::FILE* f = std::fopen(opts.rest[1].c_str(), "w");
    if (!f) return;
    std::fprintf(f, "%d\n", static_cast<int>(getpid()));
    std::fclose(f);
}

void screen_demo(plat::Pc& pc) {
    pc.textbackground(1);
    pc.textcolor(15);
    pc.clrscr();
    pc.cprintf("Hello");
    pc.gotoxy(10, 3);
    pc.textcolor(14);
    pc.textbackground(4);
    pc.cputs("\xDA\xC4\xBF");
    pc.gotoxy(10, 4);
    pc.textcolor(12 + 128);
    pc.cputs("\x01\x03\xB0");
    pc.gotoxy(1, 25);
    pc.textcolor(2);
    pc.textbackground(0);
    pc.cputs("\xDB end");
    pc.textcolor(15);
    pc.textbackground(1);
    pc.gotoxy(1, 20);
    pc.cprintf("keys:");
    pc.cursor_type(1);
    pc.gotoxy(40, 12);
    std::string seen;
    for (;;) {
        int k = pc.getch();
        if (k == 'q') break;
        if (k == 'a') std::abort();
        if (k == 'x') throw std::runtime_error("demo failure");
        seen += std::to_string(k) + " ";
        pc.gotoxy(7, 20);
        pc.cprintf("%s", seen.c_str());
        pc.gotoxy(40, 12);
    }
    pc.normvideo();
    pc.clrscr();
    pc.cursor_type(2);
}

void lines_demo(plat::Pc& pc) {
    pc.line_text("QC start");
    pc.line_end();
    pc.line_text("Errors:");
    pc.line_number(3, 4);
    pc.line_end();
    pc.line_char(0x82);
    pc.line_end();
    pc.getch();
    pc.line_text("done");
    pc.line_end();
}

void keys_demo(plat::Pc& pc) {
    pc.line_text("ready");
    pc.line_end();
    for (int k; (k = pc.getch()) != 'q';) {
        pc.line_number(k, 0);
        pc.line_end();
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "screen";
    host::ProgramInfo info;
    info.name = "console_demo";
    info.takes_machine_options = false;
    info.screen = mode == "screen" ? host::ScreenUse::kFullScreen : host::ScreenUse::kLines;
    return host::run(argc, argv, info, [&](plat::Pc& pc, const host::MachineOptions& opts) {
        write_pid(opts);
        if (mode == "keys") {
            keys_demo(pc);
        } else if (mode == "lines") {
            lines_demo(pc);
        } else {
            screen_demo(pc);
        }
    });
}
