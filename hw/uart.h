#pragma once
// Contract of the UART model. (Declarations first; the model fills them in.)
#include <cstdint>
#include <functional>

#include "hw/endpoint.h"
#include "hw/iodevice.h"
#include "hw/time.h"

namespace hw {

class Machine;

enum class UartType { k16550, k16450, k8250 };

// Faults at one UART's connector (the chip's own loopback still works).
struct ConnectorFaults {
    bool dtr_dead = false, rts_dead = false;                             // outputs never rise
    bool cts_dead = false, dsr_dead = false, ri_dead = false, dcd_dead = false;  // inputs dead
    int stuck_data_bit = -1;  // 0-7: that data bit reads 0 on the wire, both directions
};

// An 8250 / 16450 / 16550A UART at a base address, 8 registers (offsets 0-7).
class Uart : public IoDevice {
public:
    // Register offsets.
    static constexpr int kRbrThr = 0, kIer = 1, kIirFcr = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6,
                         kScr = 7;
    // Modem status bits.
    static constexpr std::uint8_t kDcts = 0x01, kDdsr = 0x02, kTeri = 0x04, kDdcd = 0x08,
                                  kCts = 0x10, kDsr = 0x20, kRi = 0x40, kDcd = 0x80;
    // Modem control bits.
    static constexpr std::uint8_t kDtr = 0x01, kRts = 0x02, kOut1 = 0x04, kOut2 = 0x08, kLoop = 0x10;
    // Line status bits.
    static constexpr std::uint8_t kDr = 0x01, kOe = 0x02, kPe = 0x04, kFe = 0x08, kBi = 0x10,
                                  kThre = 0x20, kTemt = 0x40, kFifoErr = 0x80;

    Uart(Machine& m, std::uint16_t base, UartType type = UartType::k16550);
    ~Uart() override;

    std::uint16_t base() const { return base_; }
    UartType type() const { return type_; }

    // Bus side (absolute port numbers, base..base+7).
    std::uint8_t io_read(std::uint16_t port) override { return read(port - base_); }
    void io_write(std::uint16_t port, std::uint8_t v) override { write(port - base_, v); }
    std::uint8_t read(int offset);
    void write(int offset, std::uint8_t value);

    // Interrupt output level, and who hears its changes (a COM port's OUT2 gate, a board).
    bool interrupt() const;
    std::function<void(bool)> on_interrupt;
    // The OUT2 pin as it stands at the chip's edge (inactive while looping internally).
    bool out2_pin() const;

    // Connector side.
    void connect(Endpoint* ep);
    Endpoint* endpoint() const { return endpoint_; }
    // A byte arrives on the receive line: its start bit now, or right behind the byte that
    // is still arriving. False (byte not taken) when `max_backlog` bytes already wait.
    bool wire_byte(std::uint8_t b, std::uint8_t lsr_errors = 0, int max_backlog = 16);
    int wire_backlog() const;
    void wire_break(bool on);
    // CTS, DSR, RI, DCD at the connector, as MSR bits 4-7.
    void set_modem_inputs(std::uint8_t lines);
    bool dtr_pin() const;  // as seen at the connector
    bool rts_pin() const;
    LineFormat format() const;
    ConnectorFaults& faults() { return faults_; }

private:
    struct State;
    Machine& m_;
    std::uint16_t base_;
    UartType type_;
    Endpoint* endpoint_ = nullptr;
    ConnectorFaults faults_;
    State* s_;
};

}  // namespace hw
