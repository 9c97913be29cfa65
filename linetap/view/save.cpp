// The save dialog before a live mode: two capture-file names, the same-name check, and the
// creation of both files (or none).
#include "linetap/shell/screen.h"
#include "linetap/view/name_dialog.h"
#include "linetap/view/view.h"

namespace linetap {

namespace {

const NameDialogLook kSaveLook{" Save File As ", "Dte1", "Dte2/Dce2", true, save_hlp};

// Both files or neither: a failure on the second removes the first again. 1 when both were
// made, else what the user answers to going on without them (2) or giving up (0).
int create_files(Linetap& lt) {
    plat::Pc& pc = lt.pc;
    const std::string name1 = file_name(lt.file1), name2 = file_name(lt.file2);
    int h1 = name1.empty() ? -1 : pc.files().create_text(name1);
    if (h1 >= 0) {
        int h2 = name2.empty() ? -1 : pc.files().create_text(name2);
        if (h2 >= 0) {
            lt.handler1 = static_cast<std::int16_t>(h1);
            lt.handler2 = static_cast<std::int16_t>(h2);
            return 1;
        }
        pc.files().close(h1);
        plat::Files::remove(name1);
    }
    frame_message(lt, "Disk or File Name error ");
    pc.getch();
    redraw_frame_line(lt);
    return save_clr(lt) ? 2 : 0;
}

}  // namespace

void saving(Linetap& lt) {
    switch (run_name_dialog(lt, kSaveLook)) {
        case NameOutcome::kOk:
            lt.fyl_ok = static_cast<std::int16_t>(create_files(lt));
            break;
        case NameOutcome::kWithout:
            lt.fyl_ok = 2;
            break;
        case NameOutcome::kGiveUp:
            lt.fyl_ok = 0;
            break;
    }
    lt.pc.cursor_type(0);
}

int save_clr(Linetap& lt) {
    return ask_yes_no(lt, "  Continue W/O saving?  ");
}

}  // namespace linetap
