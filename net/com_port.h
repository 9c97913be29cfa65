#pragma once
// The com-port option of telnet (RFC 2217): the subnegotiations that carry a serial
// line's settings, its control lines and its state between a client and a port server.
#include <cstddef>
#include <cstdint>
#include <string>

namespace rfc2217 {

// Commands as a client sends them; a server's answers and notifications add kServer.
enum class Command : std::uint8_t {
    kSignature = 0,
    kSetBaudrate = 1,
    kSetDatasize = 2,
    kSetParity = 3,
    kSetStopsize = 4,
    kSetControl = 5,
    kNotifyLinestate = 6,
    kNotifyModemstate = 7,
    kFlowSuspend = 8,
    kFlowResume = 9,
    kSetLinestateMask = 10,
    kSetModemstateMask = 11,
    kPurgeData = 12,
};
constexpr std::uint8_t kServer = 100;

// A value of 0 in a set command asks for the setting in force without changing it.
constexpr std::uint32_t kAsk = 0;

// SET-PARITY values.
constexpr std::uint8_t kParityNone = 1, kParityOdd = 2, kParityEven = 3, kParityMark = 4,
                       kParitySpace = 5;
// SET-STOPSIZE values.
constexpr std::uint8_t kStopOne = 1, kStopTwo = 2, kStopOneAndHalf = 3;

// A parity as a letter (N, O, E, M, S) and as its SET-PARITY value; '?' and 0 for none
// of them.
char parity_letter(std::uint8_t value);
std::uint8_t parity_value(char letter);
// Stop bits counted in halves (2, 3, 4) and as their SET-STOPSIZE value; 0 for none.
int stop_halves(std::uint8_t value);
std::uint8_t stopsize_value(int halves);

// SET-CONTROL values.
namespace control {
constexpr std::uint8_t kFlowAsk = 0, kFlowNone = 1, kFlowXonXoff = 2, kFlowHardware = 3,
                       kBreakAsk = 4, kBreakOn = 5, kBreakOff = 6, kDtrAsk = 7, kDtrOn = 8,
                       kDtrOff = 9, kRtsAsk = 10, kRtsOn = 11, kRtsOff = 12, kInFlowAsk = 13,
                       kInFlowNone = 14, kInFlowXonXoff = 15, kInFlowHardware = 16, kFlowDcd = 17,
                       kInFlowDtr = 18, kFlowDsr = 19;
}  // namespace control

// NOTIFY-LINESTATE bits.
constexpr std::uint8_t kLineTimeout = 0x80, kLineTsrEmpty = 0x40, kLineThrEmpty = 0x20,
                       kLineBreak = 0x10, kLineFraming = 0x08, kLineParity = 0x04,
                       kLineOverrun = 0x02, kLineDataReady = 0x01;
// NOTIFY-MODEMSTATE bits: the layout of a UART's modem status register.
constexpr std::uint8_t kModemDcd = 0x80, kModemRi = 0x40, kModemDsr = 0x20, kModemCts = 0x10,
                       kModemDeltaDcd = 0x08, kModemTrailingRi = 0x04, kModemDeltaDsr = 0x02,
                       kModemDeltaCts = 0x01;
// PURGE-DATA values: the server's receive buffer (from the line), its transmit buffer, both.
constexpr std::uint8_t kPurgeReceive = 1, kPurgeTransmit = 2, kPurgeBoth = 3;

struct Message {
    Command command = Command::kSignature;
    bool from_server = false;
    std::uint32_t value = kAsk;  // the rate of SET-BAUDRATE, the one value byte of the others
    std::string text;            // the signature's text
};

// Reads a com-port subnegotiation's payload (the bytes after the option byte). False when
// it is none the option defines, or its value has the wrong length.
bool parse(const std::uint8_t* p, std::size_t n, Message& m);

// Appends `m` as one complete subnegotiation, IAC doubled.
void append(std::string& out, const Message& m);

// Short forms for the messages with a value.
inline Message request(Command c, std::uint32_t value) {
    return Message{c, false, value, {}};
}
inline Message answer(Command c, std::uint32_t value) {
    return Message{c, true, value, {}};
}

// "SET-BAUDRATE" and so on, for log lines.
const char* command_name(Command c);

}  // namespace rfc2217
