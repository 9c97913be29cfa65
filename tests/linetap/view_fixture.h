#pragma once
// A linetap state with its three blocks, for running one routine at a time.
#include <cstring>
#include <string>
#include <vector>

#include "linetap/linetap.h"
#include "testing/harness.h"

namespace linetap_test {

struct LinetapFixture {
    testing_support::Harness h;
    linetap::Linetap lt{h.pc()};

    LinetapFixture() {
        linetap::take_blocks(lt);
        lt.buffer_end_com1 = lt.buffer_start_com1 + linetap::kRingSize;
        lt.buffer_end_com2 = lt.buffer_start_com2 + linetap::kRingSize;
        lt.buffer_in_com1 = lt.buffer_out_com1 = lt.buffer_start_com1;
        lt.buffer_in_com2 = lt.buffer_out_com2 = lt.buffer_start_com2;
        lt.buffer_temp = lt.buffer_temp_start;
    }

    // Stores bytes in ring 1 (port 1) as the receive handler would.
    void store1(const std::vector<std::uint8_t>& bytes) { store(bytes, 1); }
    void store2(const std::vector<std::uint8_t>& bytes) { store(bytes, 2); }

    void store(const std::vector<std::uint8_t>& bytes, int port) {
        auto& in = port == 1 ? lt.buffer_in_com1 : lt.buffer_in_com2;
        auto* start = port == 1 ? lt.buffer_start_com1 : lt.buffer_start_com2;
        auto* end = port == 1 ? lt.buffer_end_com1 : lt.buffer_end_com2;
        auto& full_cnt = port == 1 ? lt.full_cnt1 : lt.full_cnt2;
        auto& full = port == 1 ? lt.buffer_full1 : lt.buffer_full2;
        auto& count = port == 1 ? lt.cnt_rxd2 : lt.cnt_rxd1;
        for (std::uint8_t b : bytes) {
            *in++ = b;
            ++full_cnt;
            ++count;
            if (in >= end) {
                full_cnt = 0;
                full = 1;
                in = start;
            }
        }
    }

    int run(void (*routine)(linetap::Linetap&)) {
        return h.run([&](plat::Pc&) { routine(lt); });
    }
};

}  // namespace linetap_test
