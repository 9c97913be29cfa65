#pragma once
// linetap in a real terminal (testing/tmux.h): the keys from its main menu into monitor
// mode and out again.
#include <gtest/gtest.h>

#include <string>

#include "testing/tmux.h"

namespace testing_support {

// Setup with both COM ports at 9600 bit/s (115200 when `fast`), 8 bits, 1 stop bit, no
// parity, then Go Monitor, the format dialog, and the save dialog with two file names.
inline void start_monitor(const Tmux& t, const std::string& name1, const std::string& name2,
                          bool fast = false) {
    ASSERT_TRUE(t.shows("Setup the UART"));
    t.keys("Enter");
    ASSERT_TRUE(t.shows("UART SETUP"));
    t.type("03f8");
    t.keys("Enter Enter");
    t.type("02f8");
    t.keys(fast ? "Enter Enter Up" : "Enter Enter Up Up Up Up Up");
    t.keys("Enter Down Down Down Enter Enter Down Enter Enter");
    ASSERT_TRUE(t.lacks("UART SETUP")) << t.screen();
    t.keys("Down Down Down");
    ASSERT_TRUE(t.shows("Monitor both devices"));
    t.keys("Enter");
    ASSERT_TRUE(t.shows(fast ? "115200 bps" : "  9600 bps")) << t.screen();
    t.keys("Enter Enter");
    ASSERT_TRUE(t.shows("Save File As"));
    t.type(name1);
    t.keys("Enter");
    t.type(name2);
    t.keys("Enter Enter");
}

// From a running monitor mode: stop it, then Quit from the menu (Go Monitor is selected).
inline void stop_and_quit(const Tmux& t) {
    t.type("x");
    ASSERT_TRUE(t.shows("Monitor both devices"));
    t.keys("Up Up Up Up Enter");
}

}  // namespace testing_support
