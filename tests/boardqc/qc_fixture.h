#pragma once
// Runs a QC tester from its start on a harness machine that holds the profile's board, and
// keeps every line it writes as the plain-line output shows it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boardqc/boardqc.h"
#include "boardqc/qc_machine.h"
#include "host/devices.h"
#include "testing/harness.h"

namespace qctest {

struct QcRun {
    explicit QcRun(const boardqc::board_profile& p, host::MachineOptions opts = {},
                   hw::MachineConfig cfg = testing_support::Harness::virtual_config())
        : h(cfg), profile(p) {
        std::string error;
        board_ok = host::build_qc_board(h.machine(), boardqc::qc_layout(p), boardqc::plug_for(p),
                                        opts, error);
        EXPECT_TRUE(board_ok) << error;
        h.machine().console().on_line_byte = [this](std::uint8_t b) {
            out += static_cast<char>(b);
        };
    }

    static host::MachineOptions fault(int port, const std::string& kind) {
        host::MachineOptions o;
        o.faults.push_back(host::FaultOption{port, kind});
        return o;
    }
    static host::MachineOptions no_plug() {
        host::MachineOptions o;
        o.no_plug = true;
        return o;
    }

    int run(const std::string& keys) {
        if (!keys.empty()) h.keys(keys);
        return h.run([this](plat::Pc& pc) { boardqc::qc_main(pc, profile); });
    }

    // The output split into lines at each line end; the last, unended line comes last.
    std::vector<std::string> lines() const {
        std::vector<std::string> v(1);
        for (char c : out) {
            if (c == '\r') continue;
            if (c == '\n') {
                v.emplace_back();
            } else {
                v.back() += c;
            }
        }
        return v;
    }
    // The lines from the first pass heading on.
    std::vector<std::string> result_lines() const {
        auto all = lines();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].find("Loopback Test : #") != std::string::npos)
                return {all.begin() + static_cast<long>(i), all.end()};
        return {};
    }

    testing_support::Harness h;
    const boardqc::board_profile& profile;
    bool board_ok = false;
    std::string out;
};

}  // namespace qctest
