#pragma once
// The main menu's items and the status field on the menu bar.
#include "linetap/linetap.h"

namespace linetap {

struct MenuItem {
    const char* text;  // 11 characters, padded with blanks
    int row;
    int hot_column;
    const char* status;
};

constexpr int kMenuColumn = 5;
constexpr int kMenuItemCount = 7;
constexpr MenuItem kMenuItems[kMenuItemCount] = {
    {"Setup      ", 3, 5, "Setup the UART"},
    {"Open Memory", 4, 5, "View the monitored data saved in memory"},
    {"Open File  ", 5, 6, "View the monitored data saved in file"},
    {"Go Monitor ", 6, 8, "Monitor both devices while both have interaction"},
    {"Go Host    ", 7, 8, "Monitor both devices while both don't have interaction"},
    {"Transparent", 8, 5, "Monitor w/out interfer to interaction of both devices"},
    {"Quit       ", 9, 5, "Quit!!"},
};

// Writes `text` right-aligned in the 54 columns of the status field, in the menu bar's colours.
void status_text(Linetap& lt, const char* text);

}  // namespace linetap
