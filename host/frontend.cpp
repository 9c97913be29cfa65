#include "host/frontend.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "edge/guard.h"
#include "edge/io.h"
#include "edge/raw_mode.h"
#include "host/cp437.h"
#include "host/keydecode.h"
#include "host/terminal_screen.h"
#include "host/terminal_tty.h"
#include "platform/pc.h"

namespace host {

namespace {

constexpr hw::Micros kBellInterval = 250 * hw::kMillisecond;  // at most four bells a second
// Cancels an escape sequence a fatal signal may have cut in half, before the restore.
constexpr char kCancelSequence[] = "\x18";
// Plain line output: the most of one line held before it is written out without its end.
constexpr std::size_t kLineHold = 4096;

// A person at a terminal (or a pipe): draws the screen when standard output is a terminal,
// prints line writes when it is not, reads keys from standard input (decoded when it is a
// terminal), and puts the terminal back when the program ends.
class TerminalSession : public FrontEndSession, public hw::FrontEnd, public hw::IdleHook {
  public:
    TerminalSession(hw::Machine& m, ScreenUse use) : m_(m), use_(use) {
        in_tty_ = isatty(STDIN_FILENO) == 1;
        out_tty_ = isatty(STDOUT_FILENO) == 1;
        if (out_tty_) start_screen();
        if (in_tty_) {
            input_slot_ = edge::guard_raw(STDIN_FILENO, input_modes_, edge::raw_keys, true);
            raw_input_ = input_slot_ >= 0;
        }
        if (!out_tty_ && use_ == ScreenUse::kLines)
            m_.console().on_line_byte = [this](std::uint8_t b) { line_byte(b); };
        in_watch_ = m_.watch(STDIN_FILENO, POLLIN, [this](short revents) { on_input(revents); });
    }
    ~TerminalSession() override { finish(); }

    void finish() override {
        if (finished_) return;
        finished_ = true;
        for (int id : {in_watch_, out_watch_})
            if (id) m_.unwatch(id);
        m_.console().on_line_byte = nullptr;
        m_.console().on_bell = nullptr;
        edge::guard_leave_sequence("");
        edge::guard_forget(input_slot_);
        if (screen_) {
            m_.set_front_end(nullptr);
            // What is still queued is dropped: the terminal only needs to be put back.
            std::string leave = pending_.empty() ? "" : kCancelSequence;
            leave += terminal_leave_sequence();
            write_blocking(STDOUT_FILENO, leave);
            if (out_fd_ != STDOUT_FILENO) ::close(out_fd_);
        }
        if (input_ended_) m_.set_idle_hook(nullptr);
        if (raw_input_) tcsetattr(STDIN_FILENO, TCSANOW, &input_modes_);
        // The final screen as plain text, after the terminal is back: always for line
        // writes on a terminal (their lines went out as they came otherwise); for a
        // full-screen program only when it drew nothing, so that what it wrote through
        // standard output before it ended (a start-up failure) reaches the user.
        if (use_ == ScreenUse::kLines ? screen_.has_value() : !m_.console().drawn())
            write_blocking(STDOUT_FILENO, used_rows());
        if (!line_.empty()) {
            line_ += '\n';
            write_blocking(STDOUT_FILENO, line_);
        }
    }

    bool shows_screen() const override { return screen_.has_value() && !finished_; }

    // --- hw::FrontEnd
    void present(const hw::Console& console) override {
        if (!pending_.empty()) {
            frame_waiting_ = true;  // drawn once the terminal has taken what is queued
            return;
        }
        screen_->render(console, pending_);
        send();
    }
    void tone(int hz) override {
        if (hz > 0) bell();
    }
    void bell() override {
        if (!screen_) return;
        hw::Micros now = m_.now();
        if (rung_ && now - last_bell_ < kBellInterval) return;
        rung_ = true;
        last_bell_ = now;
        pending_ += '\a';
        send();
    }

  private:
    void start_screen() {
        // A descriptor of our own for the terminal, so that non-blocking writes do not
        // change standard output as the shell and other processes share it.
        const char* name = ttyname(STDOUT_FILENO);
        out_fd_ = name ? ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK) : -1;
        if (out_fd_ < 0) out_fd_ = STDOUT_FILENO;
        screen_.emplace(colour_depth_from(std::getenv("COLORTERM")));
        int cols = hw::Console::kCols, rows = hw::Console::kRows;
        terminal_size(out_fd_, cols, rows);
        screen_->resize(cols, rows);
        edge::guard_leave_sequence(std::string(kCancelSequence) + terminal_leave_sequence());
        out_watch_ = m_.watch(out_fd_, 0, [this](short) { on_writable(); });
        m_.set_front_end(this);
        m_.console().on_bell = [this] { bell(); };
        pending_ = terminal_enter_sequence();
        screen_->render(m_.console(), pending_);
        send();
    }

    // Writes what is queued as far as the terminal takes it now; the rest goes out when
    // the terminal is writable again.
    void send() {
        std::size_t done = 0;
        while (done < pending_.size()) {
            ssize_t n = ::write(out_fd_, pending_.data() + done, pending_.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                done = pending_.size();  // the terminal is gone: nothing more to show
            }
        }
        pending_.erase(0, done);
        m_.set_watch_events(out_watch_, pending_.empty() ? 0 : POLLOUT);
    }

    void on_writable() {
        send();
        if (pending_.empty() && frame_waiting_) {
            frame_waiting_ = false;
            present(m_.console());
        }
    }

    // Key bytes as they come; a key cut between reads (or between a terminal's writes) is
    // held until the rest arrives. With nothing more within the grace time, counted from
    // the arrival of the last byte, what is held goes out as it stands (revents 0).
    void on_input(short revents) {
        if (revents == 0) {
            std::vector<std::uint8_t> held;
            decoder_.timeout(held);
            push(held);
            return;
        }
        unsigned char buf[256];
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            // End of input (or the terminal is gone): what is held goes out as it stands,
            // and a later wait for a key ends the program instead of waiting for ever.
            m_.unwatch(in_watch_);
            in_watch_ = 0;
            std::vector<std::uint8_t> held;
            decoder_.timeout(held);
            push(held);
            input_ended_ = true;
            m_.set_idle_hook(this);
            return;
        }
        if (!raw_input_) {
            for (ssize_t i = 0; i < n; ++i) m_.push_key(buf[i]);
            return;
        }
        std::vector<std::uint8_t> keys;
        for (ssize_t i = 0; i < n; ++i) decoder_.feed(buf[i], keys);
        push(keys);
        std::optional<hw::Micros> grace;
        if (decoder_.pending())
            grace = m_.host_now() + KeyDecoder::kEscTimeoutMs * hw::kMillisecond;
        m_.set_watch_deadline(in_watch_, grace);
    }

    // hw::IdleHook, once standard input has ended.
    bool idle(hw::WaitReason why, bool) override {
        if (why == hw::WaitReason::kKey && !m_.key_waiting()) throw InputEnded{};
        return false;
    }

    void push(const std::vector<std::uint8_t>& keys) {
        for (std::uint8_t k : keys) m_.push_key(k);
    }

    void resized() override {
        if (!screen_) return;
        int cols, rows;
        if (!terminal_size(out_fd_, cols, rows)) return;
        screen_->resize(cols, rows);
        present(m_.console());
    }

    // Back in the foreground after a stop: the terminal showed the shell meanwhile, so the
    // screen is entered again and drawn whole (the guard has made the keyboard raw again).
    void continued() override {
        if (!screen_) return;
        frame_waiting_ = false;
        pending_ = std::string(kCancelSequence) + terminal_enter_sequence();
        int cols, rows;
        if (terminal_size(out_fd_, cols, rows)) screen_->resize(cols, rows);
        screen_->invalidate();
        screen_->render(m_.console(), pending_);
        send();
    }

    // Plain line output when standard output is no terminal: one UTF-8 line per line end.
    void line_byte(std::uint8_t b) {
        switch (b) {
            case '\n':
                line_ += '\n';
                write_line_out();
                break;
            case '\r':
            case 7:
                break;
            case 8:
                if (!line_.empty()) line_.pop_back();
                break;
            default:
                append_utf8(line_, cp437_to_unicode(b));
                // A line that never ends (a device that sends no line feed) goes out in
                // pieces of this size, so what is held stays bounded.
                if (line_.size() >= kLineHold) write_line_out();
        }
    }

    void write_line_out() {
        int error = write_blocking(STDOUT_FILENO, line_);
        line_.clear();
        // Nobody reads the lines any more (a pipe whose reader left): the run ends.
        if (error != 0) throw plat::StdoutFailed{error};
    }

    // The rows of the final screen down to the last one in use, as plain text.
    std::string used_rows() const {
        const hw::Console& c = m_.console();
        std::vector<std::string> rows;
        int last = 0;
        for (int r = 1; r <= hw::Console::kRows; ++r) {
            int len = hw::Console::kCols;
            while (len > 0 && (c.cell(len, r).ch == ' ' || c.cell(len, r).ch == 0)) --len;
            rows.push_back(cp437_to_utf8(c.text(1, r, len)));
            if (len > 0) last = r;
        }
        std::string out;
        for (int r = 0; r < last; ++r) out += rows[r] + '\n';
        return out;
    }

    // 0, or the errno of a write that failed.
    static int write_blocking(int fd, const std::string& s) {
        if (edge::write_all(fd, s)) return 0;
        return errno != 0 ? errno : EIO;
    }

    hw::Machine& m_;
    ScreenUse use_;
    bool in_tty_ = false, out_tty_ = false, raw_input_ = false, finished_ = false;
    bool input_ended_ = false;
    termios input_modes_{};
    int input_slot_ = -1;  // the guard's, for the keyboard's modes
    int in_watch_ = 0, out_watch_ = 0;
    int out_fd_ = -1;
    std::optional<TerminalScreen> screen_;
    std::string pending_;  // bytes the terminal has not taken yet
    bool frame_waiting_ = false;
    KeyDecoder decoder_;
    bool rung_ = false;
    hw::Micros last_bell_ = 0;
    std::string line_;  // the line being written, for plain line output
};

}  // namespace

std::unique_ptr<FrontEndSession> start_front_end(hw::Machine& m, ScreenUse use) {
    if (use == ScreenUse::kNone) return nullptr;
    return std::make_unique<TerminalSession>(m, use);
}

}  // namespace host
