// The receive interrupt handlers of the two ports. Installed only while a live mode runs.
#include "hw/io_regs.h"
#include "linetap/capture/capture.h"

namespace linetap {

namespace {

using Uart = hw::UartRegs;
using Pic = hw::PicRegs;

// A FIFO holds 16 bytes; the bound only matters where nothing answers (reads give 0xFF).
constexpr int kMaxBurst = 64;

// What one port's handler touches; the two handlers differ only in these.
struct RxSide {
    std::uint16_t uart;
    std::uint16_t relay_to;
    std::uint8_t*& in;
    std::uint8_t* start;
    std::uint8_t* end;
    std::uint32_t& full_cnt;
    std::uint32_t& buffer_full;
    std::int64_t& count;
    std::uint64_t& cnt_txd;
    std::uint64_t& cnt_rxd;
    std::int16_t irq_dis;
};

void store_byte(Linetap& lt, RxSide& s, std::uint8_t b) {
    *s.in = b;
    ++s.cnt_txd;
    ++s.cnt_rxd;
    if (lt.host == 0) lt.pc.outb(s.relay_to, b);
    ++s.in;
    ++s.full_cnt;
    if (s.in >= s.end) {
        s.full_cnt = 0;
        s.buffer_full = 1;
        s.in = s.start;
    }
    ++s.count;
}

void acknowledge(plat::Pc& pc, std::int16_t irq_dis) {
    if (irq_dis == 2) {
        pc.outb(Pic::kSlaveCommand, Pic::kOcw2Eoi);
        pc.outb(Pic::kMasterCommand, Pic::kOcw2Eoi);
    } else if (irq_dis == 1) {
        pc.outb(Pic::kMasterCommand, Pic::kOcw2Eoi);
    }
}

// Takes every byte the receiver holds before acknowledging: the controllers latch a
// request on its rising edge, so a byte left in the FIFO would raise no new request.
void receive(Linetap& lt, RxSide s) {
    plat::Pc& pc = lt.pc;
    pc.disable();
    for (int n = 0;
         n < kMaxBurst && (pc.inb(static_cast<std::uint16_t>(s.uart + Uart::kLsr)) & Uart::kDr);
         ++n) {
        store_byte(lt, s, pc.inb(s.uart));
    }
    pc.enable();
    acknowledge(pc, s.irq_dis);
}

RxSide side(Linetap& lt, int port) {
    if (port == 1)
        return RxSide{static_cast<std::uint16_t>(lt.port1_addr),
                      static_cast<std::uint16_t>(lt.port2_addr),
                      lt.buffer_in_com1,
                      lt.buffer_start_com1,
                      lt.buffer_end_com1,
                      lt.full_cnt1,
                      lt.buffer_full1,
                      lt.count_com1,
                      lt.cnt_txd1,
                      lt.cnt_rxd2,
                      lt.irq1_dis};
    return RxSide{static_cast<std::uint16_t>(lt.port2_addr),
                  static_cast<std::uint16_t>(lt.port1_addr),
                  lt.buffer_in_com2,
                  lt.buffer_start_com2,
                  lt.buffer_end_com2,
                  lt.full_cnt2,
                  lt.buffer_full2,
                  lt.count_com2,
                  lt.cnt_txd2,
                  lt.cnt_rxd1,
                  lt.irq2_dis};
}

}  // namespace

void store_received(Linetap& lt, int port, std::uint8_t b) {
    RxSide s = side(lt, port);
    store_byte(lt, s, b);
}

void com1_intrp(Linetap& lt) {
    receive(lt, side(lt, 1));
}

void com2_intrp(Linetap& lt) {
    receive(lt, side(lt, 2));
}

}  // namespace linetap
