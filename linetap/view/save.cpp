// The save dialog before a live mode: two capture-file names, the same-name check, and the
// creation of both files (or none).
#include <cerrno>
#include <cstring>

#include "linetap/shell/screen.h"
#include "linetap/view/name_dialog.h"
#include "linetap/view/view.h"

namespace linetap {

namespace {

const NameDialogLook kSaveLook{" Save File As ", "Dte1", "Dte2/Dce2", true, save_hlp};

// What the save dialog does when both files cannot be made: the message, then the
// question; 2 to go on without them, 0 to give up.
int creation_failed(Linetap& lt) {
    frame_message(lt, "Disk or File Name error ");
    lt.pc.getch();
    redraw_frame_line(lt);
    return save_clr(lt) ? 2 : 0;
}

}  // namespace

void saving(Linetap& lt) {
    switch (run_name_dialog(lt, kSaveLook)) {
        case NameOutcome::kOk:
            lt.fyl_ok = create_capture_files(lt, file_name(lt.file1), file_name(lt.file2))
                            ? 1
                            : static_cast<std::int16_t>(creation_failed(lt));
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

bool create_capture_files(Linetap& lt, const std::string& name1, const std::string& name2,
                          std::string* why) {
    plat::Files& files = lt.pc.files();
    // A refusal of a name that stands as no regular file leaves errno alone.
    auto create = [&](const std::string& name) {
        errno = 0;
        const int h = name.empty() ? -1 : files.create_text(name);
        if (h < 0 && why)
            *why = name.empty() ? std::string("no file name")
                   : errno != 0 ? name + ": " + std::strerror(errno)
                                : name + ": not a regular file";
        return h;
    };
    const int h1 = create(name1);
    if (h1 < 0) return false;
    const int h2 = create(name2);
    if (h2 < 0) {
        files.close(h1);
        plat::Files::remove(name1);
        return false;
    }
    lt.handler1 = static_cast<std::int16_t>(h1);
    lt.handler2 = static_cast<std::int16_t>(h2);
    return true;
}

int save_clr(Linetap& lt) {
    return ask_yes_no(lt, "  Continue W/O saving?  ");
}

}  // namespace linetap
