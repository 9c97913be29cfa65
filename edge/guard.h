#pragma once
// The one guard of the process's terminals and devices. Whatever modes a program sets on a
// terminal or a device, it tells the guard how to put them back, and the guard does so on
// every way out that skips the program's own clean-up: a fatal signal, a second request to
// stop, a normal exit that came too early. While the process is stopped (Ctrl-Z, kill
// -TSTP) the terminal is the shell's again; back in the foreground it is raw again, and the
// program is told to draw its screen whole.
//
// The signals, for the whole process, once guard_signals() has been called:
//  - a request to end (SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
//    SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT, the real-time signals) is written as its number,
//    one byte, to the wake descriptor for the program to end cleanly; a second one before the first
//    is dealt with puts everything back at once and ends the process with 128 + N;
//  - a fault or a request for a core dump (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
//    SIGTRAP, SIGSYS, SIGQUIT) puts everything back and takes the signal's default action;
//  - SIGPIPE and SIGXFSZ are ignored: the write fails instead (EPIPE, EFBIG);
//  - SIGTSTP, SIGTTIN and SIGTTOU put the terminals back (and write the leave sequence),
//    then stop the process; SIGCONT in the foreground puts the raw modes back and writes
//    kContinuedByte; SIGWINCH writes kResizedByte.
#include <termios.h>

#include <cstddef>
#include <string_view>

namespace edge {

constexpr unsigned char kResizedByte = 'W';
constexpr unsigned char kContinuedByte = 'C';

// Makes `fd` raw as `make_raw` changes its modes (edge/raw_mode.h), registered before the
// change so that no signal can leave it raw: a keyboard (`keyboard` true: put back while
// the process is stopped, raw again when it continues) or a device. `saved` gets the modes
// found. The slot, or -1 with nothing changed when `fd` is no terminal or refuses. The
// table of slots grows as registrations come (-1 only when no memory is left for it).
int guard_raw(int fd, termios& saved, void (*make_raw)(termios&), bool keyboard);
// A device whose settings go back through `put_back(fd, saved)`, a function that is safe
// in a signal handler; up to 512 bytes of `saved` are kept.
int guard_device(int fd, void (*put_back)(int fd, const void* saved), const void* saved,
                 std::size_t n);
// A symbolic link `name` (relative to `dir_fd`, AT_FDCWD for a path) to `target` that goes
// on the way out, as remove_link() takes it away: only while it still points at `target`.
// -1 (nothing kept) when the two names are longer than a slot holds (510 bytes).
int guard_link(int dir_fd, const std::string& name, const std::string& target);
void guard_forget(int slot);
// What the terminal on standard output needs on the way out and while stopped (leave the
// alternate screen, show the cursor); at most 128 bytes, "" for nothing.
void guard_leave_sequence(std::string_view bytes);

// Installs the signal handling above; `wake_fd` is the write end of a non-blocking pipe the
// program watches.
void guard_signals(int wake_fd);
// Makes `sig` a request to end as above, after guard_signals() (a program that takes
// SIGQUIT from the keyboard as an end, not as a request for a core dump).
void guard_end_on(int sig);
// Puts the previous signal actions back; what is registered stays until forgotten.
void guard_signals_off();
// Puts back everything registered and writes the leave sequence, once; safe in a signal
// handler. Also runs at normal process exit.
void guard_restore_now();

}  // namespace edge
