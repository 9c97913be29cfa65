#include "host/host_endpoints.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/endpoint_kinds.h"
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

void say(const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.c_str());
}

std::string uart_name(const hw::Uart& u) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", u.base());
    return std::string("UART ") + buf;
}

std::string steady_note(const std::string& device, const hw::Uart& u) {
    return device + " cannot report modem lines; CTS, DSR and DCD of " + uart_name(u) + " stay on";
}

// ---------------------------------------------------------------- pty

// A pseudo-terminal: the UART's line comes out at the slave side, which other programs
// open by its path (or by the link). We hold the slave open ourselves so that the master
// does not hang up each time the program at the far end closes it.
class PtyEndpoint : public FdRelay {
  public:
    PtyEndpoint(hw::Machine& m, int master, int slave, std::string path, std::string link)
        : FdRelay(m, master), slave_(slave), path_(std::move(path)), link_(std::move(link)) {}

    ~PtyEndpoint() override {
        if (!link_.empty()) remove_link();
        close(slave_);
    }

    void attach(hw::Uart& uart) override {
        FdRelay::attach(uart);
        say(uart_name(uart) + " is " + path_);
        say(steady_note("a pty", uart));
        uart.set_modem_inputs(kSteadyInputs);
    }

  private:
    // Only our own link goes: someone may have pointed the name elsewhere meanwhile.
    void remove_link() {
        char target[4096];
        ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
        if (n < 0) return;
        target[n] = 0;
        if (path_ == target) unlink(link_.c_str());
    }

    int slave_;
    std::string path_;
    std::string link_;
};

// LINK becomes a symbolic link to the slave; only an existing symbolic link is replaced.
bool make_link(const std::string& link, const std::string& target, std::string& error) {
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = "cannot link " + link + " to the pty: it exists and is not a symbolic link";
            return false;
        }
        if (unlink(link.c_str()) != 0) {
            error = errno_text("cannot replace " + link);
            return false;
        }
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        error = errno_text("cannot link " + link + " to the pty");
        return false;
    }
    return true;
}

int open_pty(std::string& path, int& slave, std::string& error) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0) {
        error = errno_text("cannot open a pty");
        return -1;
    }
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name)) {
        error = errno_text("cannot set up a pty");
        close(master);
        return -1;
    }
    slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    if (slave < 0 || tcgetattr(slave, &t) != 0) {
        error = errno_text(std::string("cannot open ") + name);
        if (slave >= 0) close(slave);
        close(master);
        return -1;
    }
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    path = name;
    return master;
}

// ---------------------------------------------------------------- host serial device

// A serial device of the host: the UART's rate and format, DTR, RTS and break go to the
// device, its CTS, DSR, RI and DCD come back.
class TtyEndpoint : public FdRelay {
  public:
    TtyEndpoint(hw::Machine& m, int fd, std::string path)
        : FdRelay(m, fd), path_(std::move(path)), saved_(tty_save(fd)), modem_(m, fd) {
        tty_make_raw(fd);
    }

    ~TtyEndpoint() override { tty_restore(fd_, saved_); }

    void attach(hw::Uart& uart) override {
        FdRelay::attach(uart);
        line_format(uart.format());
        modem_.set_outputs(uart.dtr_pin(), uart.rts_pin());
        if (!modem_.start([&uart](std::uint8_t lines) { uart.set_modem_inputs(lines); })) {
            say(steady_note(path_, uart));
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
    std::string path_;
    TtySaved saved_;
    ModemLines modem_;
    hw::LineFormat format_;
    bool has_format_ = false;
};

}  // namespace

std::unique_ptr<hw::Endpoint> make_pty_endpoint(hw::Machine& m, const std::string& link,
                                                std::string& error) {
    std::string path;
    int slave = -1;
    int master = open_pty(path, slave, error);
    if (master < 0) return nullptr;
    if (!link.empty() && !make_link(link, path, error)) {
        close(slave);
        close(master);
        return nullptr;
    }
    return std::make_unique<PtyEndpoint>(m, master, slave, path, link);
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

}  // namespace host
