#pragma once
#include <termios.h>

#include <string>

namespace host {

// Key input straight from the terminal: no echo, no line editing, no signal keys (Ctrl-C,
// Ctrl-Z and Ctrl-\ arrive as bytes), no XON/XOFF, 8-bit bytes. `saved` gets the modes found.
bool enter_raw_input(int fd, termios& saved);

// The terminal's size in cells; false when the fd is no terminal.
bool terminal_size(int fd, int& cols, int& rows);

// Signals while a session owns the terminal. SIGWINCH and the stop signals (SIGINT,
// SIGTERM, SIGHUP) are written as one byte each to `wake_fd` (kResizeByte, or the signal
// number) for the session to act on. A second stop signal before the first is dealt with, and
// any fatal signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE), restores the terminal at once: the
// stop signal then ends the process with 128 + its number, the fatal one takes its default
// action. Normal process exit restores too, should the session not have been finished.
constexpr unsigned char kResizeByte = 'W';
struct TerminalRestore {
    std::string output;  // written to standard output (e.g. leave the alternate screen)
    int input_fd = -1;   // a terminal whose modes go back to `input_modes`
    termios input_modes{};
};
void install_terminal_signals(int wake_fd, const TerminalRestore& restore);
// Puts the previous signal actions back; the terminal itself is the session's to restore.
void remove_terminal_signals();
// Restores the terminal now if it has not been restored (safe in a signal handler).
void restore_terminal_now();

}  // namespace host
