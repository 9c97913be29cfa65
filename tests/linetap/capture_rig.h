#pragma once
// Two COM ports (0x3F8 on port 1, 0x2F8 on port 2) with scripted devices on their
// connectors, a linetap state with its blocks and valid line settings, and a scratch
// current directory for capture files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "hw/comport.h"
#include "hw/endpoints/script.h"
#include "linetap/linetap.h"
#include "testing/harness.h"
#include "testing/host_helpers.h"

namespace capture_test {

using testing_support::slurp;

constexpr std::uint8_t kCts = 0x10, kDsr = 0x20, kRi = 0x40, kDcd = 0x80;  // device lines
constexpr std::uint8_t kRed = 0x04, kYellow = 0x0E;                        // on black
constexpr hw::Micros kMs = hw::kMillisecond;

// Runs the test in a fresh directory, which capture files are created in.
struct ScratchDir : testing_support::TempCwd {
    ScratchDir() : TempCwd("lt-capture") {}
    bool exists(const std::string& name) const {
        return access((path + "/" + name).c_str(), F_OK) == 0;
    }
    std::string read(const std::string& name) const { return slurp(path + "/" + name); }
};

struct Rig {
    ScratchDir dir;
    testing_support::Harness h;
    hw::Uart* uart1;
    hw::Uart* uart2;
    hw::ScriptEndpoint* dte1;
    hw::ScriptEndpoint* dte2;
    linetap::Linetap lt{h.pc()};

    explicit Rig(int irq1 = 4, int irq2 = 3,
                 hw::MachineConfig cfg = testing_support::Harness::virtual_config())
        : h(cfg) {
        hw::Machine& m = h.machine();
        uart1 = &m.own(std::make_unique<hw::ComPort>(m, 0x3F8, irq1))->uart();
        uart2 = &m.own(std::make_unique<hw::ComPort>(m, 0x2F8, irq2))->uart();
        dte1 = m.own(std::make_unique<hw::ScriptEndpoint>(m));
        dte2 = m.own(std::make_unique<hw::ScriptEndpoint>(m));
        uart1->connect(dte1);
        uart2->connect(dte2);

        linetap::take_blocks(lt);

        lt.uart_opt = 'Y';
        lt.port1_addr = 0x3F8;
        lt.port2_addr = 0x2F8;
        lt.irq1 = static_cast<std::uint16_t>(irq1);
        lt.irq2 = static_cast<std::uint16_t>(irq2);
        set_rate(14, 9600.0f);
        lt.wordlength = 8;
        lt.stopbit = 1.0f;
        lt.parenable = 'N';
        lt.fyl_ok = 2;
    }

    void set_rate(int rating, float bauding) {
        lt.rating = static_cast<std::int16_t>(rating);
        lt.bauding = bauding;
    }

    // Capture files as the save dialog leaves them.
    void open_files(const std::string& name1 = "PORT1.CAP",
                    const std::string& name2 = "PORT2.CAP") {
        lt.handler1 = static_cast<std::int16_t>(h.pc().files().create_text(name1));
        lt.handler2 = static_cast<std::int16_t>(h.pc().files().create_text(name2));
        ASSERT_GE(lt.handler1, 0);
        ASSERT_GE(lt.handler2, 0);
        lt.fyl_ok = 1;
    }

    int run(void (*mode)(linetap::Linetap&)) {
        return h.run([&](plat::Pc&) { mode(lt); });
    }

    std::string text(int col, int row, int len) const { return h.text(col, row, len); }
    std::string count_at(int row) const { return h.text(70, row, 10); }
    std::uint8_t light_at(int row) const { return h.attr(69, row); }
};

inline std::string counter(int n) {
    std::string s = std::to_string(n);
    return std::string(10 - s.size(), ' ') + s;
}

}  // namespace capture_test
