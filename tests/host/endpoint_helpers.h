#pragma once
// Shared by the line-endpoint tests: programming a UART as a DOS program does, and
// running a machine for a while.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hw/machine.h"
#include "hw/uart.h"
#include "testing/host_helpers.h"

namespace endpoint_test {

// Divisor and line control, FIFOs on and cleared, DTR and RTS on.
inline void program_uart(hw::Uart& u, std::uint16_t divisor, std::uint8_t lcr) {
    u.write(hw::Uart::kLcr, 0x80);
    u.write(hw::Uart::kRbrThr, static_cast<std::uint8_t>(divisor));
    u.write(hw::Uart::kIer, static_cast<std::uint8_t>(divisor >> 8));
    u.write(hw::Uart::kLcr, lcr);
    u.write(hw::Uart::kIirFcr, 0x07);
    u.write(hw::Uart::kMcr, hw::Uart::kDtr | hw::Uart::kRts);
}

inline hw::MachineConfig virtual_clock() {
    hw::MachineConfig c;
    c.virtual_clock = true;
    return c;
}

// Takes every received byte out of the UART.
inline void take_received(hw::Uart& u, std::string& rx) {
    while (u.read(hw::Uart::kLsr) & hw::Uart::kDr)
        rx.push_back(static_cast<char>(u.read(hw::Uart::kRbrThr)));
}

// Moves the machine's time on to `until`, taking every received byte out of the UART.
inline void run_until(hw::Machine& m, hw::Uart& u, hw::Micros until, std::string& rx) {
    for (;;) {
        m.service();
        take_received(u, rx);
        if (m.now() >= until) return;
        m.wait(hw::WaitReason::kDelay, std::min(until, m.now() + hw::kMillisecond));
    }
}

// Sends the bytes as a program would: one whenever the transmitter has room.
inline void send_bytes(hw::Machine& m, hw::Uart& u, const std::string& bytes, std::string& rx) {
    for (char c : bytes) {
        while (!(u.read(hw::Uart::kLsr) & hw::Uart::kThre)) run_until(m, u, m.now() + 20, rx);
        u.write(hw::Uart::kRbrThr, static_cast<std::uint8_t>(c));
    }
}

// Runs the machine on the real clock with `step` as the program's loop body, until it
// returns true or `seconds` pass; between steps the machine sleeps until its next event,
// or `nap` at most.
template <class Step>
bool run_real(hw::Machine& m, Step step, hw::Micros nap = 2 * hw::kMillisecond, int seconds = 30) {
    hw::Micros deadline = m.now() + seconds * hw::kSecond;
    while (m.now() < deadline) {
        m.service();
        if (step()) return true;
        m.wait(hw::WaitReason::kPoll, m.now() + nap);
    }
    return false;
}

using testing_support::TempDir;

}  // namespace endpoint_test
