// linetap's entry: the three memory blocks, the main screen and the main menu.
#include "hw/keys.h"
#include "linetap/capture/capture.h"
#include "linetap/preset.h"
#include "linetap/setup/setup.h"
#include "linetap/shell/menu.h"
#include "linetap/shell/screen.h"
#include "linetap/view/view.h"

namespace linetap {

namespace {

using namespace hw::keys;

constexpr int kFirstModeItem = 4;  // Go Monitor; Go Host and Transparent follow

// Precondition: selection is 1 to kMenuItemCount, which run checks before calling. The table
// follows the order of kMenuItems, so selection 5 calls drawers[4], host_menu, and shows
// kMenuItems[4].status. A new item needs its drawer at the same place, since a slot without one
// would hold a null pointer.
void draw_item(Linetap& lt, int selection) {
    using Drawer = void (*)(Linetap&);
    constexpr Drawer drawers[kMenuItemCount] = {setup_menu, open_menu,  record_menu, go_menu,
                                                host_menu,  trans_menu, quit_menu};
    drawers[selection - 1](lt);
    status_text(lt, kMenuItems[selection - 1].status);
}

}  // namespace

bool take_blocks(Linetap& lt) {
    lt.block1.reset(lt.allocate(kBlockSize));
    lt.block2.reset(lt.allocate(kBlockSize));
    lt.block3.reset(lt.allocate(kBlockSize));
    // The start pointers are set only when all three blocks exist. They don't own the memory: the
    // blocks do, so the pointers hold only as long as the blocks aren't reset.
    if (!lt.block1 || !lt.block2 || !lt.block3) return false;
    lt.buffer_start_com1 = lt.block1.get();
    lt.buffer_start_com2 = lt.block2.get();
    lt.buffer_temp_start = lt.block3.get();
    return true;
}

namespace {

void start_up(Linetap& lt) {
    if (!take_blocks(lt)) {
        lt.pc.printf("Error! Not Enough Memory...");
        lt.pc.exit(0);
    }

    lt.pc.cursor_type(0);
    display_2(lt);
    file_menu(lt);
    menu_hlp(lt);
    // Leaves item 1 highlighted, which matches the selection of 1 that run starts with.
    setup_menu(lt);
    status_text(lt, kMenuItems[0].status);
}

void start_mode(Linetap& lt, std::int16_t mode) {
    lt.host = mode;
    if (mode == 0) {
        main_1(lt);
    } else {
        main_host(lt);
    }
}

void back_to_menu(Linetap& lt) {
    display_2(lt);
    setup_menu(lt);
    menu_hlp(lt);
}

// The menu side of a live mode: the start dialog, then the mode if it was confirmed.
void live_mode(Linetap& lt, std::int16_t mode) {
    confirm(lt);
    if (lt.uart_ok != 0) start_mode(lt, mode);
    back_to_menu(lt);
}

// What the command line presets, set as its dialogs would set it; a port the setup's
// checks refuse, or capture files that cannot be made, end the program with status 2.
// Returns the menu item to start at: that of the live mode started at once, if any.
int apply_preset(Linetap& lt, const Preset& p) {
    std::string error;
    if (p.setup && !preset_setup(lt, p, error)) lt.pc.exit(2, error);
    if (p.view >= 0) lt.type_y = p.view;
    if (p.go < 0) return 1;
    // As the start dialog leaves it after OK and the save dialog.
    lt.fyl_ok = 2;
    if (!p.capture1.empty()) {
        if (!create_capture_files(lt, p.capture1, p.capture2, &error))
            lt.pc.exit(2, "cannot create the capture file " + error);
        lt.fyl_ok = 1;
    }
    lt.uart_ok = 1;
    start_mode(lt, p.go);
    back_to_menu(lt);
    return kFirstModeItem + p.go;
}

[[noreturn]] void quit(Linetap& lt) {
    lt.pc.cursor_type(2);
    // The full 80 by 25 window and normal colours come first because clrscr clears just the
    // current window, in the current colours.
    lt.pc.window(1, 1, 80, 25);
    lt.pc.normvideo();
    lt.pc.clrscr();
    lt.pc.exit(0);
}

void perform(Linetap& lt, int selection) {
    switch (selection) {
        case 1:
            uart_menu(lt);
            display_2(lt);
            menu_hlp(lt);
            break;
        case 2:
            memory_window(lt);
            menu_hlp(lt);
            break;
        case 3:
            file_open(lt);
            if (lt.fyl_ok != 0) save_window(lt);
            display_2(lt);
            // Puts the menu box back before run calls record_menu, which recolours the items but
            // draws no box. Case 1 can do without this, as its own drawer is setup_menu.
            setup_menu(lt);
            menu_hlp(lt);
            break;
        case 4:
            live_mode(lt, 0);
            break;
        case 5:
            live_mode(lt, 1);
            break;
        case 6:
            live_mode(lt, 2);
            break;
        case 7:
            quit(lt);
    }
}

// The menu bar's Help title: only Left and Right lead back to the menu.
void help_state(Linetap& lt) {
    display_2(lt);
    menu_hlp(lt);
    // Stays in the status field until run, back with selection 1, draws that item and its status.
    status_text(lt, "Product of Oskarra");
    help_key(lt);
    for (;;) {
        int key = lt.pc.getch();
        if (key == kLeft) {
            setup_menu(lt);
            file_menu(lt);
            menu_hlp(lt);
            return;
        }
        if (key == kRight) {
            setup_menu(lt);
            file_menu(lt);
            return;
        }
    }
}

}  // namespace

void run(Linetap& lt) {
    run(lt, Preset{});
}

void run(Linetap& lt, const Preset& preset) {
    start_up(lt);
    int selection = apply_preset(lt, preset);
    if (selection != 1) draw_item(lt, selection);
    int key_count = 0;
    for (;;) {
        int key = lt.pc.getch();
        ++key_count;
        switch (key) {
            case kEnter:
                if (selection >= 1) perform(lt, selection);
                break;
            case kUp:
                --selection;
                break;
            case kDown:
                ++selection;
                break;
            case kRight:
                help_state(lt);
                selection = 1;
                break;
            default:
                break;
        }
        // A capital H as the very first byte leaves nothing selected until Down comes.
        if (key_count == 1 && selection < 1) {
            key_count = 0;
            selection = 0;
        } else if (key_count > 1) {
            if (selection < 1) selection = kMenuItemCount;
            if (selection > kMenuItemCount) selection = 1;
        }
        if (selection >= 1 && selection <= kMenuItemCount) draw_item(lt, selection);
    }
}

}  // namespace linetap
