#pragma once
// The two-name dialog shared by the save and open dialogs: the box, the name entry, the
// same-name check and the OK / Cancel buttons.
#include <string>

#include "linetap/linetap.h"

namespace linetap {

struct NameDialogLook {
    const char* title;   // on the top frame line at (27,6)
    const char* label1;  // at (23,9)
    const char* label2;  // at (23,12)
    bool with_f1;        // the save dialog's "continue without saving" key
    void (*legend)(Linetap&);
};

enum class NameOutcome {
    kOk,       // both names typed and OK taken with Enter: names in file1 and file2
    kWithout,  // F1: go on without files
    kGiveUp,   // Esc, or Enter or Esc on Cancel
};

// Runs the dialog (restarting it after a same-name refusal or Tab on Cancel) until one of
// the outcomes. The cursor is hidden on return.
NameOutcome run_name_dialog(Linetap& lt, const NameDialogLook& look);

// A message in blinking red over the dialog's bottom frame line at (22,19).
void frame_message(Linetap& lt, const char* text);
// The bottom frame line again, covering any message.
void redraw_frame_line(Linetap& lt);
// Writes the question over the frame line, waits for Y or N, redraws the line; 1 for Y.
int ask_yes_no(Linetap& lt, const char* question);
// The name the file system gets: the stored 13 characters without their padding blanks.
std::string file_name(const char* stored);

}  // namespace linetap
