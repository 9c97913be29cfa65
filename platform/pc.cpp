/*
 * Carries out a program's console, keyboard, sound, port and standard stream calls on one
 * hw::Machine. Many calls run service() first, so due events and interrupts take effect before the
 * call's own work. Output for the host collects in host_out_ and leaves at 4096 bytes, before the
 * machine sleeps, or at the end; stdout_error_ keeps the first failure for good.
 */
#include "platform/pc.h"

#include <unistd.h>

#include <cerrno>

#include "edge/io.h"
#include "hw/io_regs.h"
#include "platform/format.h"

namespace plat {

Pc::Pc(hw::Machine& m, StdoutTo out) : m_(m), out_(out), devices_(m), stdin_keys_(m) {
    // Flushing before each sleep lets a prompt reach its reader while the program waits. The
    // callback captures this, so it must not outlive the Pc.
    m_.before_sleep.push_back([this] {
        files_.flush_all();
        stdout_flush();
        text_out_.flush_if_device();
    });
}

Pc::~Pc() {
    stdout_flush();
    text_out_.flush(false);
    // Empties the whole list, not just the constructor's entry, so no later sleep calls into a
    // destroyed Pc.
    m_.before_sleep.clear();
}

// ---------------------------------------------------------------- console

void Pc::window(int left, int top, int right, int bottom) {
    service();
    m_.console().set_window(left, top, right, bottom);
}

void Pc::gotoxy(int x, int y) {
    service();
    m_.console().move_to(x, y);
}

int Pc::wherex() {
    return m_.console().where_x();
}
int Pc::wherey() {
    return m_.console().where_y();
}
void Pc::textcolor(int c) {
    m_.console().text_color(c);
}
void Pc::textbackground(int c) {
    m_.console().text_background(c);
}
void Pc::normvideo() {
    m_.console().restore_colors();
}
std::uint8_t Pc::text_attr() {
    return m_.console().attr();
}

void Pc::clrscr() {
    service();
    m_.console().clear_window();
}

void Pc::cursor_type(int shape) {
    service();
    m_.console().set_cursor_shape(shape);
}

void Pc::cputs(const std::string& bytes) {
    service();
    for (char c : bytes) m_.console().put_current(static_cast<std::uint8_t>(c));
}

void Pc::cprintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    cputs(s);
}

void Pc::stdout_write(const std::string& bytes) {
    service();
    if (out_ == StdoutTo::kConsole) {
        for (char c : bytes) m_.console().put_keep(static_cast<std::uint8_t>(c));
        return;
    }
    if (stdout_error_ == 0) host_out_ += bytes;
    // A flush is tried only from 4096 bytes: 4000 held plus 100 more makes 4100 and flushes. The
    // second test reports a failure that an earlier flush, such as the one before a sleep, could
    // only record.
    if ((host_out_.size() >= 4096 && !stdout_flush()) || stdout_error_ != 0)
        throw StdoutFailed{stdout_error_};
}

bool Pc::stdout_flush() {
    // A stored 0 would mean no error, so EIO is used when errno is 0. The buffer is dropped even
    // on failure, which keeps it from growing.
    if (stdout_error_ == 0 && !edge::write_all(STDOUT_FILENO, host_out_))
        stdout_error_ = errno != 0 ? errno : EIO;
    host_out_.clear();
    return stdout_error_ == 0;
}

void Pc::printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    stdout_write(s);
}

void Pc::line_text(const std::string& text) {
    service();
    for (char c : text) m_.console().put_line(static_cast<std::uint8_t>(c));
}

void Pc::line_char(std::uint8_t c) {
    service();
    m_.console().put_line(c);
}

void Pc::line_number(long n, int width) {
    line_text(format("%*ld", width, n));
}

void Pc::line_end() {
    service();
    m_.console().line_end();
}

// ---------------------------------------------------------------- keyboard

int Pc::getch() {
    service();
    // A wait can end without a key, so the queue is tested again before pop_key() is dereferenced.
    while (!m_.key_waiting()) {
        m_.wait(hw::WaitReason::kKey);
        service();
    }
    return *m_.pop_key();
}

bool Pc::kbhit() {
    service();
    if (m_.key_waiting()) return true;
    m_.idle_key_check();
    service();
    return m_.key_waiting();
}

// ---------------------------------------------------------------- character devices

int Pc::dev_open(const std::string& name) {
    service();
    return devices_.open(name);
}
bool Pc::dev_is_char(int h) {
    return devices_.is_char(h);
}
void Pc::dev_raw(int h) {
    devices_.raw(h);
}
int Pc::dev_read(int h, std::uint8_t& b) {
    return devices_.read(h, b);
}
std::size_t Pc::dev_held(int h) {
    return devices_.held(h);
}
int Pc::dev_write(int h, std::uint8_t b) {
    return devices_.write(h, b);
}
void Pc::dev_close(int h) {
    devices_.close(h);
}

// ---------------------------------------------------------------- standard streams

void Pc::stdin_keys_open() {
    service();
    stdin_keys_.open();
    text_out_.open();
}
bool Pc::stdin_key_waiting() {
    return stdin_keys_.waiting();
}
std::uint8_t Pc::stdin_key() {
    return stdin_keys_.read();
}
void Pc::stdin_keys_close() {
    stdin_keys_.close();
}
void Pc::text_put(std::uint8_t b) {
    text_out_.open();
    text_out_.put(b);
}
void Pc::text_flush() {
    text_out_.flush();
}

// ---------------------------------------------------------------- time and sound

void Pc::delay(unsigned ms) {
    service();
    // The deadline is fixed once, so time spent in service() counts towards the delay. ms is
    // widened before the multiplication, and 0 returns without waiting.
    hw::Micros until = m_.now() + hw::Micros{ms} * hw::kMillisecond;
    while (m_.now() < until) {
        m_.wait(hw::WaitReason::kDelay, until);
        service();
    }
}

void Pc::sound(int hz) {
    service();
    m_.tone(hz);
}

void Pc::nosound() {
    service();
    m_.tone(0);
}

void Pc::dos_print(const std::string& text) {
    // Without a '$', find gives npos and substr keeps the whole text.
    std::size_t end = text.find('$');
    stdout_write(text.substr(0, end));
}

// ---------------------------------------------------------------- ports and interrupts

std::uint8_t Pc::inb(std::uint16_t port) {
    service();
    std::uint64_t before = m_.version();
    std::uint8_t v = m_.in(port);
    // An unchanged version means the read altered nothing, as when a program spins on a status
    // port, and the machine is told.
    if (m_.version() == before) m_.idle_read(port);
    return v;
}

void Pc::outb(std::uint16_t port, std::uint8_t value) {
    service();
    m_.out(port, value);
}

void Pc::disable() {
    m_.cli();
}

void Pc::enable() {
    m_.sti();
    service();
}

FarPtr Pc::getvect(int n) {
    return m_.get_vector(n);
}

void Pc::setvect(int n, FarPtr handler) {
    m_.set_vector(n, handler);
}

void Pc::restore_vectors_and_mask(const int* vectors, const FarPtr* handlers, int n,
                                  std::uint16_t irq_lines) noexcept {
    using Pic = hw::PicRegs;
    for (int i = 0; i < n; ++i) m_.set_vector(vectors[i], handlers[i]);
    // The low byte holds IRQ 0-7, the high byte IRQ 8-15: 0x0208 gives master 0x08 (IRQ 3) and
    // slave 0x02 (IRQ 9). OR-ing keeps lines that are already masked, and a zero half touches no
    // port.
    if (auto master = static_cast<std::uint8_t>(irq_lines & 0xFF))
        m_.out(Pic::kMasterMask, static_cast<std::uint8_t>(m_.in(Pic::kMasterMask) | master));
    if (auto slave = static_cast<std::uint8_t>(irq_lines >> 8))
        m_.out(Pic::kSlaveMask, static_cast<std::uint8_t>(m_.in(Pic::kSlaveMask) | slave));
}

FarPtr Pc::code_address(std::function<void()> fn) {
    return m_.add_code(std::move(fn));
}

void Pc::chain(FarPtr to) {
    m_.call_far(to);
}

void Pc::exit(int status, std::string message) {
    files_.close_all();
    stdout_flush();
    text_out_.flush();
    // Throwing unwinds the program's stack, so its destructors still run. A failed flush above
    // leaves the status unchanged.
    throw Exit{status, std::move(message)};
}

}  // namespace plat
