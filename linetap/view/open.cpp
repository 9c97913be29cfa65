// The open dialog of the capture-file viewer: two names, opened for reading.
#include "linetap/shell/screen.h"
#include "linetap/view/name_dialog.h"
#include "linetap/view/view.h"

namespace linetap {

namespace {

const NameDialogLook kOpenLook{" Open File As ", "File1", "File2", false, open_hlp};

// Tells the user what could not be opened; false when the viewer is not to run.
bool settle(Linetap& lt) {
    // A handler below 0 stands for a file that is not open, and each of the four combinations of
    // the two is settled below.
    plat::Files& files = lt.pc.files();
    bool one = lt.handler1 >= 0, two = lt.handler2 >= 0;
    if (one && two) return true;
    if (!one && !two) {
        frame_message(lt, " Can't open  both Files ");
        lt.pc.getch();
        redraw_frame_line(lt);
        return false;
    }
    frame_message(lt, one ? " Error! can't open File2" : " Error can't open file1 ");
    lt.pc.getch();
    redraw_frame_line(lt);
    if (see_clr(lt)) return true;
    // Exactly one handler is open at this point, so one close is enough; setting both to -1 keeps
    // the closed one from being used again.
    files.close(one ? lt.handler1 : lt.handler2);
    lt.handler1 = lt.handler2 = -1;
    return false;
}

}  // namespace

void file_open(Linetap& lt) {
    plat::Pc& pc = lt.pc;
    // Starts at 0 so that both early returns below leave it there; it becomes 1 once settle() has
    // let the viewer run, possibly with one file.
    lt.fyl_ok = 0;
    if (run_name_dialog(lt, kOpenLook) != NameOutcome::kOk) {
        pc.cursor_type(0);
        return;
    }
    std::string n1 = file_name(lt.file1), n2 = file_name(lt.file2);
    // An empty name is not tried at all: it counts as a failed open, and settle() reports it the
    // same way.
    lt.handler1 = static_cast<std::int16_t>(n1.empty() ? -1 : pc.files().open_read(n1));
    lt.handler2 = static_cast<std::int16_t>(n2.empty() ? -1 : pc.files().open_read(n2));
    if (!settle(lt)) {
        pc.cursor_type(0);
        return;
    }
    lt.fyl_ok = 1;
    display_2(lt);
    menu_hlp(lt);
    setup_menu(lt);
    record_menu(lt);
    text_type(lt, 3);
    // It was set to 1 above, so 0 here means one of the calls in between cleared it. Either
    // handler may still be -1 if the user went on with one file, hence the separate tests.
    if (lt.fyl_ok == 0) {
        if (lt.handler1 >= 0) pc.files().close(lt.handler1);
        if (lt.handler2 >= 0) pc.files().close(lt.handler2);
        lt.handler1 = lt.handler2 = -1;
    }
    pc.cursor_type(0);
}

int see_clr(Linetap& lt) {
    return ask_yes_no(lt, " Continue  W/O opening? ");
}

}  // namespace linetap
