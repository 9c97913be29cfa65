#pragma once
// A machine with the two serial boards, a scripted device on every port, and the system
// stand-in, ready to load VANTOF16 or VANTOF08.
#include <memory>
#include <string>

#include "driver/layout.h"
#include "hw/board.h"
#include "hw/endpoints/script.h"
#include "os/system.h"
#include "testing/harness.h"

namespace drvtest {

inline std::string driver_path(int ports) {
    return ports == 16 ? VANTOF16_PATH : VANTOF08_PATH;
}

constexpr std::uint16_t kParamsSeg = 0x0A00;  // the caller's stack segment (op_params)
constexpr std::uint16_t kBufferSeg = 0x0B00;  // the caller's buffer
using hw::kTick;

struct Rig {
    explicit Rig(int ports_ = 16, bool board2 = true, int irq = 5)
        : ports(ports_), L(vanto::make_layout(ports_)) {
        m.set_idle_hook(nullptr);
        boards[0] = std::make_unique<hw::Board>(m, hw::BoardLayout{0x180, 8, irq, 0x1C2});
        if (board2)
            boards[1] = std::make_unique<hw::Board>(m, hw::BoardLayout{0x280, 8, irq, 0x2C2});
        for (int p = 0; p < 16; ++p) {
            if (!boards[p / 8]) continue;
            dev[p] = std::make_unique<hw::ScriptEndpoint>(m);
            uart(p).connect(dev[p].get());
        }
        sys = std::make_unique<os::System>(pc, m);
        sys->set_deadline(600 * hw::kSecond);
    }
    ~Rig() { sys.reset(); }

    hw::Uart& uart(int p) { return boards[p / 8]->uart(p % 8); }

    os::LoadResult boot(const std::string& options = "") {
        loaded = sys->load(driver_path(ports) + (options.empty() ? "" : " " + options));
        return loaded;
    }
    // Boots and lets the 200-tick start-up period pass.
    void boot_running(const std::string& options = "") {
        boot(options);
        run_for(201 * kTick);
    }
    void run_for(hw::Micros us) {
        hw::Micros until = m.now() + us;
        m.at(until, [] {});
        sys->block_until([&] { return m.now() >= until; });
    }
    void run_until(const std::function<bool()>& cond) { sys->block_until(cond); }

    // The driver's data.
    xios::FarPtr at(int off) const {
        return xios::FarPtr{loaded.seg, static_cast<std::uint16_t>(off)};
    }
    std::uint8_t get8(int off) { return m.peek(at(off)); }
    std::uint16_t get16(int off) { return m.peek16(at(off)); }
    void set16(int off, std::uint16_t v) { m.poke16(at(off), v); }
    void set8(int off, std::uint8_t v) { m.poke(at(off), v); }
    std::string ring(int p) {  // the bytes the ring holds, oldest first
        std::string s;
        for (int i = get16(L.rx_tail + 2 * p); i != get16(L.rx_head + 2 * p); i = (i + 1) & 0xFF)
            s += static_cast<char>(get8(L.rx_ring + 256 * p + i));
        return s;
    }

    // A dispatcher call: operation, port, CX.
    xios::Regs op(int operation, int port, std::uint16_t cx = 0) {
        xios::Regs r;
        r.ax = static_cast<std::uint16_t>(0x5A00 | operation);
        r.dx = static_cast<std::uint16_t>(port);
        r.cx = cx;
        r.ss = kParamsSeg;
        r.bp = 0x0100;
        r.ds = 0x1234;
        return sys->dispatch(r);
    }
    xios::FarPtr param(int i) const {
        return xios::FarPtr{kParamsSeg, static_cast<std::uint16_t>(0x100 + i)};
    }
    // op_params for a block transfer: buffer at kBufferSeg:offset, count.
    void block_params(std::uint16_t offset, std::uint16_t count) {
        m.poke16(param(6), offset);
        m.poke16(param(8), kBufferSeg);
        m.poke16(param(10), count);
    }
    // op_params for set_port_params: bytes 6 to 11.
    void set_params(std::initializer_list<std::uint8_t> b6_to_b11) {
        int i = 6;
        for (std::uint8_t b : b6_to_b11) m.poke(param(i++), b);
    }

    testing_support::Harness h{testing_support::Harness::virtual_config(),
                               plat::StdoutTo::kConsole};
    hw::Machine& m = h.machine();
    plat::Pc& pc = h.pc();
    int ports;
    vanto::Layout L;
    std::unique_ptr<hw::ScriptEndpoint> dev[16];
    std::unique_ptr<hw::Board> boards[2];  // after the devices: the UARTs go first
    std::unique_ptr<os::System> sys;
    os::LoadResult loaded;
};

}  // namespace drvtest
