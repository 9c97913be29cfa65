#include "host/host_endpoints.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "edge/guard.h"
#include "edge/pty.h"
#include "edge/raw_mode.h"
#include "host/endpoint_kinds.h"
#include "host/net_endpoints.h"
#include "host/tty_modem.h"
#include "host/tty_relay.h"
#include "host/tty_termios.h"
#include "hw/uart.h"

namespace host {

namespace {

// What a line that cannot report its modem inputs shows: a device that is there and ready.
constexpr std::uint8_t kSteadyInputs = hw::Uart::kCts | hw::Uart::kDsr | hw::Uart::kDcd;

std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

std::string steady_note(const std::string& device, const hw::Uart& u) {
    return device + " cannot report modem lines; CTS, DSR and DCD of " + uart_name(u) + " stay on";
}

// ---------------------------------------------------------------- pty

// A pseudo-terminal: the UART's line comes out at the slave side, which other programs
// open by its path (or by the link). We hold the slave open ourselves so that the master
// does not hang up each time the program at the far end closes it. Told to (honour_rts),
// it honours the UART's RTS as a device with hardware flow control does: while RTS is
// off, nothing more is taken from the pty, so the program writing to it is held back.
class PtyEndpoint : public FdRelay {
  public:
    PtyEndpoint(hw::Machine& m, const edge::Pty& pty, std::string link)
        : FdRelay(m, pty.master), slave_(pty.slave), path_(pty.path), link_(std::move(link)) {
        name_peer(path_);
        if (!link_.empty()) link_guard_ = edge::guard_link(AT_FDCWD, link_, path_);
    }

    ~PtyEndpoint() override {
        edge::guard_forget(link_guard_);
        if (!link_.empty()) edge::remove_link(AT_FDCWD, link_, path_);
        close(slave_);
    }

    void attach(hw::Uart& uart) override {
        FdRelay::attach(uart);
        say(uart, uart_name(uart) + " is " + path_, true);
        say(uart, steady_note("a pty", uart));
        uart.set_modem_inputs(kSteadyInputs);
    }
    void modem_outputs(bool dtr, bool rts) override {
        (void)dtr;
        if (honour_rts_) set_held(!rts);
    }
    void wait_for_listener(bool waiting) { set_waiting(waiting); }
    void honour_rts() {
        honour_rts_ = true;
        if (uart_) set_held(!uart_->rts_pin());
    }

  private:
    int slave_;
    std::string path_;
    std::string link_;
    int link_guard_ = -1;  // the process guard's slot that removes the link on a way out
    bool honour_rts_ = false;
};

// ---------------------------------------------------------------- host serial device

// A serial device of the host: the UART's rate and format, DTR, RTS and break go to the
// device, its CTS, DSR, RI and DCD come back.
class TtyEndpoint : public FdRelay {
  public:
    TtyEndpoint(hw::Machine& m, int fd, std::string path)
        : FdRelay(m, fd), path_(std::move(path)), saved_(tty_save(fd)), modem_(m, fd) {
        name_peer(path_);
        if (saved_.valid)
            slot_ = edge::guard_device(fd, tty_put_back, saved_.bytes.data(), saved_.bytes.size());
        make_raw(fd);
    }

    ~TtyEndpoint() override {
        edge::guard_forget(slot_);
        tty_restore(fd_, saved_);
    }

    void attach(hw::Uart& uart) override {
        FdRelay::attach(uart);
        line_format(uart.format());
        modem_.set_outputs(uart.dtr_pin(), uart.rts_pin());
        if (!modem_.start([&uart](std::uint8_t lines) { uart.set_modem_inputs(lines); })) {
            say(uart, steady_note(path_, uart));
            uart.set_modem_inputs(kSteadyInputs);
        }
    }

    void line_format(const hw::LineFormat& f) override {
        if (has_format_ && f == format_) return;
        format_ = f;
        has_format_ = true;
        tty_set_format(fd_, f);
    }

    void modem_outputs(bool dtr, bool rts) override { modem_.set_outputs(dtr, rts); }
    void break_state(bool on) override { ioctl(fd_, on ? TIOCSBRK : TIOCCBRK); }

  private:
    // Raw both ways, 8 data bits, receiver on, modem-control lines not hanging up the line;
    // the UART's own format follows once attached.
    static void make_raw(int fd) {
        termios t{};
        if (tcgetattr(fd, &t) != 0) return;
        edge::raw_line(t);
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
        t.c_cflag |= CS8 | CREAD | CLOCAL;
        tcsetattr(fd, TCSANOW, &t);
    }

    std::string path_;
    TtySaved saved_;
    int slot_ = -1;  // the guard's, for the settings found
    ModemLines modem_;
    hw::LineFormat format_;
    bool has_format_ = false;
};

}  // namespace

std::unique_ptr<hw::Endpoint> make_pty_endpoint(hw::Machine& m, const std::string& link,
                                                std::string& error) {
    edge::Pty pty;
    if (!edge::open_pty(pty, error)) return nullptr;
    std::string why;
    if (!link.empty() && !edge::make_link(AT_FDCWD, link, pty.path, why)) {
        error = "cannot link " + link + " to the pty: " + why;
        edge::close_pty(pty);
        return nullptr;
    }
    return std::make_unique<PtyEndpoint>(m, pty, link);
}

std::unique_ptr<hw::Endpoint> make_tty_endpoint(hw::Machine& m, const std::string& path,
                                                std::string& error) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = errno_text("cannot open " + path);
        return nullptr;
    }
    if (!isatty(fd)) {
        error = path + " is not a terminal device";
        close(fd);
        return nullptr;
    }
    return std::make_unique<TtyEndpoint>(m, fd, path);
}

namespace {

bool parse_link(const std::optional<std::string>&, std::string&) {
    return true;  // "pty" or "pty:LINK", any LINK
}

std::unique_ptr<hw::Endpoint> make_pty(Plugging& p, const std::optional<std::string>& link,
                                       std::string& error) {
    return make_pty_endpoint(p.machine, link.value_or(""), error);
}

bool parse_path(const std::optional<std::string>&, std::string&) {
    return true;
}

std::unique_ptr<hw::Endpoint> make_tty(Plugging& p, const std::optional<std::string>& path,
                                       std::string& error) {
    return make_tty_endpoint(p.machine, *path, error);
}

}  // namespace

const EndpointKind kPtyKind{"pty", "pty, pty:LINK", "a pseudo-terminal, optionally linked at LINK",
                            parse_link, make_pty};
const EndpointKind kTtyKind{"/dev/", "/dev/...", "a host serial device", parse_path, make_tty};

void honour_rts(hw::Endpoint* endpoint) {
    if (auto* pty = dynamic_cast<PtyEndpoint*>(endpoint)) pty->honour_rts();
}

void hold_until_listened(hw::Endpoint* endpoint, bool hold) {
    if (auto* pty = dynamic_cast<PtyEndpoint*>(endpoint)) pty->wait_for_listener(hold);
    hold_server_until_listened(endpoint, hold);
}

}  // namespace host
