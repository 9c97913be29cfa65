#pragma once
// The Linux side of the device terminal: the named device as a non-blocking handle, and
// for the stream build the keyboard on standard input, the standard output stream and the
// signals that ask the program to stop.
#include <signal.h>
#include <termios.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hw/machine.h"

namespace devchat {

struct Device {
    int fd = -1;
    bool tty = false;
    bool mode_changed = false;
    termios saved{};
    int watch = 0;
    bool ended = false;   // hung up or read to its end: never read again
    bool hangup = false;  // poll saw the line go (the next read reports it)
    std::array<std::uint8_t, 4096> in{};
    std::size_t in_len = 0, in_pos = 0;
};

enum class ReadResult { kByte, kNone, kEnded, kError };

// Opens an existing name for reading and writing, creating nothing; false when it cannot.
bool device_open(hw::Machine& m, Device& d, const std::string& name);
// Raw mode for a terminal device: bytes pass both ways with no control-character handling.
// The line settings (speed, size, parity) stay as they are.
void device_raw(Device& d);
// One byte if one has arrived; never waits.
ReadResult device_read(hw::Machine& m, Device& d, std::uint8_t& b);
// Writes one byte, waiting (asleep) while the device has no room; false on an error or
// when `give_up` became true while waiting.
bool device_write(hw::Machine& m, Device& d, std::uint8_t b, const bool& give_up);
// Puts a terminal device back as found and closes it.
void device_close(hw::Machine& m, Device& d);

// Standard input as the keyboard. A terminal is put in raw mode (no echo, no signals, no
// flow control, Enter as 13); a file or a pipe stands in for typing.
struct Keyboard {
    bool tty = false;
    bool raw = false;
    termios saved{};
    bool regular = false;  // a file: a key is waiting whenever it has a byte left
    bool ended = false;
    int watch = 0;
    std::vector<std::uint8_t> buf;
    std::size_t pos = 0;
};

void keyboard_open(hw::Machine& m, Keyboard& k);
bool keyboard_waiting(Keyboard& k);  // consumes nothing
std::uint8_t keyboard_read(hw::Machine& m, Keyboard& k);
void keyboard_close(hw::Machine& m, Keyboard& k);

// The standard output stream in text mode: every 0x0A goes out as 0x0D 0x0A. Redirected to
// a file or a pipe it is written in 512-byte blocks; to a terminal or another character
// device it is written out whenever the program is about to wait, so it looks unbuffered.
// A write that fails ends the program through plat::StdoutFailed.
struct Output {
    bool device = false;
    std::size_t block = 512;
    std::string buf;
    int error = 0;      // errno of the write that failed; nothing is written after it
    bool told = false;  // the failure has been thrown (plat::StdoutFailed) once
};

void output_open(Output& o);
void output_put(Output& o, std::uint8_t b);
void output_text(Output& o, const std::string& text);
void output_flush(Output& o);

// SIGINT, SIGTERM and SIGHUP set `stop` (through a pipe the machine watches). While these
// handlers are in place, a fatal signal first puts every terminal in raw mode back as found.
struct StopSignals {
    int pipe[2] = {-1, -1};
    int watch = 0;
    bool stop = false;
    int signal = 0;  // the signal that asked for the stop
    bool installed = false;
    struct sigaction saved[32]{};
};

void stop_signals_open(hw::Machine& m, StopSignals& s);
void stop_signals_close(hw::Machine& m, StopSignals& s);

}  // namespace devchat
