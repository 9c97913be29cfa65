#pragma once
// The registers of the UART and of the PC's interrupt controllers, by name: one set for the
// device models (hw::Uart and hw::Pic take these as their own, so Uart::kLsr is
// UartRegs::kLsr) and for every program that drives the chips (linetap, the QC testers,
// the driver). Header only, so a driver file can use it without linking anything.
#include <cstdint>

namespace hw {

struct UartRegs {
    // Register offsets from the UART's base. With LCR's DLAB set, offsets 0 and 1 are the
    // divisor latch (low and high byte).
    static constexpr int kRbrThr = 0, kIer = 1, kIirFcr = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6,
                         kScr = 7;
    static constexpr int kDll = 0, kDlm = 1;
    static constexpr int kRegisterCount = 8;

    // Interrupt enable bits.
    static constexpr std::uint8_t kIerRx = 0x01, kIerThre = 0x02, kIerLineStatus = 0x04,
                                  kIerModemStatus = 0x08;
    // Interrupt identification values (bits 3-0: kIirCause of them when kIirNone is clear),
    // the FIFOs-on bits (7-6) and the long-FIFO bit (5, a chip with 64-byte FIFOs).
    static constexpr std::uint8_t kIirNone = 0x01, kIirModemStatus = 0x00, kIirThre = 0x02,
                                  kIirRx = 0x04, kIirLineStatus = 0x06, kIirTimeout = 0x0C,
                                  kIirCause = 0x0E, kIirFifosOn = 0xC0, kIirLongFifo = 0x20;
    // FIFO control bits; kFcrTrigger holds the receive trigger level (00 = 1 byte, 11 = 14);
    // kFcrLongFifo selects the 64-byte FIFOs of a chip that has them (written with DLAB set).
    static constexpr std::uint8_t kFcrEnable = 0x01, kFcrClearRx = 0x02, kFcrClearTx = 0x04,
                                  kFcrLongFifo = 0x20, kFcrTrigger = 0xC0, kFcrTrigger1 = 0x00,
                                  kFcrTrigger14 = 0xC0;
    // Line control bits. kLcrWordLength is data bits - 5; kLcr8N1 the usual format.
    static constexpr std::uint8_t kLcrWordLength = 0x03, kLcrStopBits = 0x04, kLcrParity = 0x08,
                                  kLcrEven = 0x10, kLcrStick = 0x20, kLcrBreak = 0x40,
                                  kLcrDlab = 0x80, kLcr8N1 = 0x03;
    // Modem control bits.
    static constexpr std::uint8_t kDtr = 0x01, kRts = 0x02, kOut1 = 0x04, kOut2 = 0x08,
                                  kLoop = 0x10;
    // Line status bits.
    static constexpr std::uint8_t kDr = 0x01, kOe = 0x02, kPe = 0x04, kFe = 0x08, kBi = 0x10,
                                  kThre = 0x20, kTemt = 0x40, kFifoErr = 0x80;
    // Modem status bits: changes (delta) in 3-0, the lines in 7-4.
    static constexpr std::uint8_t kDcts = 0x01, kDdsr = 0x02, kTeri = 0x04, kDdcd = 0x08,
                                  kCts = 0x10, kDsr = 0x20, kRi = 0x40, kDcd = 0x80;
};

struct PicRegs {
    // The PC's two 8259s, and the offsets of their two ports.
    static constexpr std::uint16_t kMasterBase = 0x20, kSlaveBase = 0xA0;
    static constexpr int kCommand = 0, kData = 1;  // kData: ICW2-4, then the mask (OCW1)
    static constexpr std::uint16_t kMasterCommand = kMasterBase + kCommand,
                                   kMasterMask = kMasterBase + kData,
                                   kSlaveCommand = kSlaveBase + kCommand,
                                   kSlaveMask = kSlaveBase + kData;
    // The slave's requests reach the master on its input 2.
    static constexpr int kCascadeInput = 2;

    // Command words.
    static constexpr std::uint8_t kIcw1 = 0x10;  // command bit 4: start of initialisation
    static constexpr std::uint8_t kIcw1NeedIcw4 = 0x01;
    static constexpr std::uint8_t kIcw1Single = 0x02;
    static constexpr std::uint8_t kOcw3 = 0x08;  // command bit 3 with bit 4 clear
    static constexpr std::uint8_t kOcw3ReadIrr = 0x02;
    static constexpr std::uint8_t kOcw3ReadIsr = 0x03;
    static constexpr std::uint8_t kOcw2Eoi = 0x20;  // non-specific end of interrupt
    static constexpr std::uint8_t kOcw2Specific = 0x40;
};

}  // namespace hw
