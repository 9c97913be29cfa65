// Console demo until the monitor itself lands: draws a box and waits for a key.
#include "host/run.h"

int main(int argc, char** argv) {
    host::ProgramSpec spec;
    spec.name = "linetap";
    return host::run(argc, argv, spec, [](plat::Pc& pc, const host::MachineOptions&) {
        pc.cursor_type(0);
        pc.textbackground(1);
        pc.textcolor(15);
        pc.clrscr();
        pc.gotoxy(30, 12);
        pc.cprintf("linetap console demo");
        pc.gotoxy(30, 13);
        pc.cprintf("press any key");
        pc.getch();
        pc.normvideo();
        pc.clrscr();
        pc.cursor_type(2);
    });
}
