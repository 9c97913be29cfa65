#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "hw/farptr.h"
#include "hw/machine.h"
#include "platform/files.h"
#include "platform/host_streams.h"

namespace plat {

using hw::FarPtr;

// Thrown by Pc::exit; the runner turns it into the process's exit status, and tells
// `message` (one line, when there is one) once the terminal is back.
struct Exit {
    int status;
    std::string message = {};
};

// Thrown out of a write to standard output that failed for good (its reader has left, its
// disk is full): nothing the program writes can arrive any more, so the run ends there.
struct StdoutFailed {
    int error;  // errno of the failed write
};

// Where a program's standard output goes.
enum class StdoutTo {
    kConsole,  // DOS console programs: teletype writes on the screen, keeping its colours
    kHost,     // plain command-line tools: the host's standard output
};

// What a program of the suite takes from the machine: the DOS and BIOS text console,
// keyboard, time, speaker, files, I/O ports, the interrupt flag and the vector table.
// Every call first lets the machine run (due events, pending interrupts).
class Pc {
  public:
    explicit Pc(hw::Machine& m, StdoutTo out = StdoutTo::kConsole);
    ~Pc();
    Pc(const Pc&) = delete;
    Pc& operator=(const Pc&) = delete;

    Files& files() { return files_; }

    // --- text console
    void window(int left, int top, int right, int bottom);
    void gotoxy(int x, int y);
    int wherex();
    int wherey();
    void textcolor(int c);
    void textbackground(int c);
    void normvideo();             // back to the colours found at start
    std::uint8_t text_attr();     // current colours as one attribute byte
    void clrscr();                // clear the window in the current colours
    void cursor_type(int shape);  // 0 hidden, 1 solid block, 2 normal
    // Current-colours write.
    void cprintf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void cputs(const std::string& bytes);
    // Keep-colours write through standard output (console programs) or the host's
    // standard output (plain tools).
    void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void stdout_write(const std::string& bytes);
    // Writes out what is held for the host's standard output; false once a write has
    // failed for good (see stdout_error), after which nothing more is held or written.
    bool stdout_flush();
    int stdout_error() const { return stdout_error_; }
    // Line writes (the QC testers, the console build of the device terminal).
    void line_text(const std::string& text);
    void line_char(std::uint8_t c);
    void line_number(long n, int width);  // width 0 = no leading spaces
    void line_end();

    // --- keyboard
    int getch();   // one key byte, without echo; an extended key gives 0 and then its scan code
    bool kbhit();  // a key is waiting; consumes nothing

    // --- character devices by name (the DOS handle calls on a device)
    int dev_open(const std::string& name);  // open an existing name read/write: handle or -1
    bool dev_is_char(int h);                // device information bit 0x80
    void dev_raw(int h);                    // device information bit 0x20: raw mode
    // 1 a byte, 0 nothing has arrived, -1 ended/error; unlike the other calls it leaves
    // running the machine to the key check of the same pass (see CharDevices::read)
    int dev_read(int h, std::uint8_t& b);
    std::size_t dev_held(int h);           // bytes taken from the device, not read yet
    int dev_write(int h, std::uint8_t b);  // 1, or -1 on an error
    void dev_close(int h);

    // --- the standard streams of a plain tool: standard input as the keyboard (a terminal
    // in raw mode), standard output in text mode (see TextOut)
    void stdin_keys_open();
    bool stdin_key_waiting();  // consumes nothing
    std::uint8_t stdin_key();  // one byte without echo, once stdin_key_waiting() said so
    void stdin_keys_close();
    void text_put(std::uint8_t b);
    void text_flush();

    // --- time and sound
    void delay(unsigned ms);
    void sound(int hz);
    void nosound();

    // --- DOS string output of text ended by '$' (the drivers at load)
    void dos_print(const std::string& text_with_dollar);

    // --- I/O ports and interrupts
    std::uint8_t inb(std::uint16_t port);
    void outb(std::uint16_t port, std::uint8_t value);
    void disable();
    void enable();
    FarPtr getvect(int n);
    void setvect(int n, FarPtr handler);
    // For clean-up on a way out (a destructor, an ended run): puts `n` vectors back to
    // `handlers` and masks the IRQ lines whose bits are set in `irq_lines` (bit n = IRQ n)
    // at both interrupt controllers, at once and without letting the machine run, so it
    // neither waits nor throws.
    void restore_vectors_and_mask(const int* vectors, const FarPtr* handlers, int n,
                                  std::uint16_t irq_lines) noexcept;
    // The far address of one of the program's routines (an interrupt handler, an entry point).
    FarPtr code_address(std::function<void()> fn);
    // Pass control to the routine at a far address (chaining to a previous handler).
    void chain(FarPtr to);

    // --- program end; `message` is the program's last word to its user (see Exit)
    [[noreturn]] void exit(int status, std::string message = {});

  private:
    void service() { m_.service(); }

    hw::Machine& m_;
    StdoutTo out_;
    Files files_;
    CharDevices devices_;
    StdinKeys stdin_keys_;
    TextOut text_out_;
    std::string host_out_;  // buffered host standard output
    int stdout_error_ = 0;
};

}  // namespace plat
