#pragma once
// The DOS handle calls on character devices, and the standard streams of a plain tool, over
// the host's descriptors: a device named by the user (a serial line, a pty, a file), the
// standard input as the keyboard and the standard output in text mode. Whatever a terminal
// or a device is switched to is registered with the process guard (edge/guard.h), so it is
// put back on every way out.
#include <termios.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hw/machine.h"

namespace plat {

class CharDevices {
  public:
    static constexpr int kDevices = 4;

    explicit CharDevices(hw::Machine& m) : m_(m) {}
    ~CharDevices() { close_all(); }
    CharDevices(const CharDevices&) = delete;
    CharDevices& operator=(const CharDevices&) = delete;

    // Opens an existing name for reading and writing, creating nothing and never waiting
    // (for a carrier, say); a handle, or -1.
    int open(const std::string& name);
    // Device information bit 0x80: the name is a character device (a terminal here).
    bool is_char(int h);
    // Device information bit 0x20: bytes pass both ways without control-character handling;
    // the line settings (speed, size, parity) stay as they are.
    void raw(int h);
    // 1 with a byte, 0 when nothing has arrived, -1 once the device has ended or failed
    // (hung up, read to its end); never waits. It does not run the machine first: a
    // polling loop's key check does that on every pass, and a read is one per byte.
    int read(int h, std::uint8_t& b);
    // Bytes taken from the device and not read yet.
    std::size_t held(int h);
    // 1 when written, -1 on an error; waits (asleep) while the device has no room.
    int write(int h, std::uint8_t b);
    // Puts a device switched to raw mode back as found, and closes it.
    void close(int h);
    void close_all();

  private:
    struct Device {
        bool used = false;
        int fd = -1;
        bool tty = false;
        int guard_slot = -1;  // while its modes are changed
        termios saved{};
        int watch = 0;
        bool ended = false;   // hung up or read to its end: never read again
        bool hangup = false;  // poll saw the line go (the next read reports it)
        std::array<std::uint8_t, 4096> in{};
        std::size_t in_len = 0, in_pos = 0;
    };
    Device* get(int h);
    void end(Device& d);

    hw::Machine& m_;
    std::array<Device, kDevices> table_{};
};

// Standard input as the keyboard of a plain tool: a terminal is put in raw mode (no echo,
// no signal keys, no flow control, Enter as 13); a file or a pipe stands in for typing.
class StdinKeys {
  public:
    explicit StdinKeys(hw::Machine& m) : m_(m) {}
    ~StdinKeys() { close(); }
    StdinKeys(const StdinKeys&) = delete;
    StdinKeys& operator=(const StdinKeys&) = delete;

    void open();
    // A byte is waiting; consumes nothing. With nothing waiting and nothing changed since
    // the last look, the machine sleeps here until something has.
    bool waiting();
    std::uint8_t read();  // only after waiting() said yes
    void close();

  private:
    bool peek();
    void fill();

    hw::Machine& m_;
    bool opened_ = false;
    bool raw_ = false;
    termios saved_{};
    int guard_slot_ = -1;
    bool regular_ = false;  // a file: a key is waiting whenever it has a byte left
    bool ended_ = false;
    int watch_ = 0;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
};

// The standard output stream in text mode: every 0x0A goes out as 0x0D 0x0A. Redirected to
// a file or a pipe it is written in 512-byte blocks; to a terminal or another character
// device it is written out whenever the program is about to wait, so it looks unbuffered.
// A write that fails for good (a reader that left, a full disk) ends the program through
// plat::StdoutFailed, once; nothing is written after it.
class TextOut {
  public:
    void open();
    void put(std::uint8_t b);
    // Writes out what is held; `report` false keeps a failure to itself (a destructor).
    void flush(bool report = true);
    void flush_if_device() {
        if (device_) flush();
    }

  private:
    void byte(char c);

    bool opened_ = false;
    bool device_ = false;
    std::size_t block_ = 512;
    std::string buf_;
    int error_ = 0;      // errno of the write that failed
    bool told_ = false;  // the failure has been thrown once
};

}  // namespace plat
