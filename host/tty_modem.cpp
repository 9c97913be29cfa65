/*
 * Carries modem lines between a host descriptor and a UART through ioctls. The constructor probes
 * once whether the descriptor reports its lines; if not, start and set_outputs do nothing. After
 * start's first report, poll reschedules itself and reports only changes.
 */
#include "host/tty_modem.h"

#include <sys/ioctl.h>

#include "hw/uart.h"

namespace host {

ModemLines::ModemLines(hw::Machine& m, int fd) : m_(m), fd_(fd) {
    int bits = 0;
    supported_ = ioctl(fd_, TIOCMGET, &bits) == 0;
}

ModemLines::~ModemLines() {
    m_.scheduler().cancel(timer_);
}

bool ModemLines::start(Report report) {
    if (!supported_) return false;
    report_ = std::move(report);
    if (read_inputs(last_)) report_(last_);
    if (!m_.virtual_clock())
        timer_ = m_.after(
            kPollInterval, [this] { poll(); }, true);
    return true;
}

void ModemLines::set_outputs(bool dtr, bool rts) {
    if (!supported_) return;
    // Both outputs are written on each call: DTR on with RTS off gives on = TIOCM_DTR and off =
    // TIOCM_RTS.
    int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int off = (TIOCM_DTR | TIOCM_RTS) & ~on;
    if (on) ioctl(fd_, TIOCMBIS, &on);
    if (off) ioctl(fd_, TIOCMBIC, &off);
}

bool ModemLines::read_inputs(std::uint8_t& lines) const {
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) return false;
    lines = static_cast<std::uint8_t>(
        ((bits & TIOCM_CTS) ? hw::Uart::kCts : 0) | ((bits & TIOCM_DSR) ? hw::Uart::kDsr : 0) |
        ((bits & TIOCM_RNG) ? hw::Uart::kRi : 0) | ((bits & TIOCM_CAR) ? hw::Uart::kDcd : 0));
    return true;
}

void ModemLines::poll() {
    std::uint8_t lines = 0;
    // A failed read keeps last_ and reports nothing; polling goes on.
    if (read_inputs(lines) && lines != last_) {
        last_ = lines;
        report_(lines);
    }
    timer_ = m_.after(
        kPollInterval, [this] { poll(); }, true);
}

}  // namespace host
