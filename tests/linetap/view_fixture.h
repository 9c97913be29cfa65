#pragma once
// A linetap state with its three blocks, for running one routine at a time; its rings are
// emptied and filled by the program's own ring code.
#include <string>
#include <vector>

#include "linetap/capture/capture.h"
#include "linetap/linetap.h"
#include "testing/harness.h"

namespace linetap_test {

struct LinetapFixture {
    testing_support::Harness h;
    linetap::Linetap lt{h.pc()};

    LinetapFixture() {
        linetap::take_blocks(lt);
        lt.host = 2;  // stored as in transparent mode: nothing is relayed
        linetap::reset_rings(lt);
    }

    // Stores bytes in ring 1 (port 1) or 2 as the receive handler does.
    void store1(const std::vector<std::uint8_t>& bytes) { store(bytes, 1); }
    void store2(const std::vector<std::uint8_t>& bytes) { store(bytes, 2); }
    void store(const std::vector<std::uint8_t>& bytes, int port) {
        for (std::uint8_t b : bytes) linetap::store_received(lt, port, b);
    }

    int run(void (*routine)(linetap::Linetap&)) {
        return h.run([&](plat::Pc&) { routine(lt); });
    }
};

}  // namespace linetap_test
