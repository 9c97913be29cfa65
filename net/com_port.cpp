/*
 * Converts com-port payloads to Message values and back, and maps parity, stop bits and commands
 * between their wire values and letters, half counts and names. parse() and append() both take a
 * value's width from value_size(), so the two directions agree on each command's layout. The
 * server's offset exists only on the wire: parse() turns it into from_server and append() adds it
 * again. Nothing is kept between calls.
 */
#include "net/com_port.h"

#include "net/telnet.h"

namespace rfc2217 {

namespace {

constexpr std::uint8_t kLastCommand = static_cast<std::uint8_t>(Command::kPurgeData);

// How many value bytes a command carries: -1 any number (a text).
int value_size(Command c) {
    // The sign separates a text (-1) from a command with no value (0). A command not listed here
    // is taken to carry one byte.
    switch (c) {
        case Command::kSignature:
            return -1;
        case Command::kSetBaudrate:
            return 4;
        case Command::kFlowSuspend:
        case Command::kFlowResume:
            return 0;
        default:
            return 1;
    }
}

}  // namespace

bool parse(const std::uint8_t* p, std::size_t n, Message& m) {
    if (n == 0) return false;
    std::uint8_t code = p[0];
    bool server = code >= kServer;
    // 101 becomes 1 with `server` set. Codes 13 to 99 stay as they are and 113 becomes 13, so the
    // next check rejects them all.
    if (server) code = static_cast<std::uint8_t>(code - kServer);
    if (code > kLastCommand) return false;
    Command c = static_cast<Command>(code);
    const std::uint8_t* v = p + 1;
    std::size_t len = n - 1;
    int want = value_size(c);
    // An unknown code leaves `m` untouched, while a wrong length found below leaves it with the
    // command and a value of 0.
    m = Message{c, server, kAsk, {}};
    if (want < 0) {
        m.text.assign(reinterpret_cast<const char*>(v), len);
        return true;
    }
    // A request without its value asks for the setting in force, as some clients send it.
    if (len == 0) return true;
    if (len != static_cast<std::size_t>(want)) return false;
    // Most significant byte first: 00 00 25 80 becomes 0x2580, a rate of 9600.
    for (std::size_t i = 0; i < len; ++i) m.value = m.value << 8 | v[i];
    return true;
}

void append(std::string& out, const Message& m) {
    std::uint8_t buf[5];
    std::size_t n = 0;
    buf[n++] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(m.command) +
                                         (m.from_server ? kServer : 0));
    int size = value_size(m.command);
    // For a text, size is -1 and the loop does not run, so buf holds just the command byte.
    for (int i = size - 1; i >= 0; --i) buf[n++] = static_cast<std::uint8_t>(m.value >> (8 * i));
    if (size >= 0) {
        telnet::append_subnegotiation(out, telnet::kComPort, buf, n);
        return;
    }
    std::string payload(reinterpret_cast<const char*>(buf), n);
    payload += m.text;
    telnet::append_subnegotiation(out, telnet::kComPort,
                                  reinterpret_cast<const std::uint8_t*>(payload.data()),
                                  payload.size());
}

namespace {

// By SET-PARITY value: kParityNone is 1.
constexpr char kParityLetters[] = "?NOEMS";

}  // namespace

char parity_letter(std::uint8_t value) {
    return value >= kParityNone && value <= kParitySpace ? kParityLetters[value] : '?';
}

std::uint8_t parity_value(char letter) {
    // Starting at 1 keeps '?' from matching the filler at index 0. Case matters: 'n' gives 0.
    for (std::uint8_t v = kParityNone; v <= kParitySpace; ++v)
        if (kParityLetters[v] == letter) return v;
    return 0;
}

int stop_halves(std::uint8_t value) {
    // The wire values do not follow length: 3 is one and a half stop bits, 2 is two.
    return value == kStopOne ? 2 : value == kStopOneAndHalf ? 3 : value == kStopTwo ? 4 : 0;
}

std::uint8_t stopsize_value(int halves) {
    return halves == 2 ? kStopOne : halves == 3 ? kStopOneAndHalf : halves == 4 ? kStopTwo : 0;
}

const char* command_name(Command c) {
    switch (c) {
        case Command::kSignature:
            return "SIGNATURE";
        case Command::kSetBaudrate:
            return "SET-BAUDRATE";
        case Command::kSetDatasize:
            return "SET-DATASIZE";
        case Command::kSetParity:
            return "SET-PARITY";
        case Command::kSetStopsize:
            return "SET-STOPSIZE";
        case Command::kSetControl:
            return "SET-CONTROL";
        case Command::kNotifyLinestate:
            return "NOTIFY-LINESTATE";
        case Command::kNotifyModemstate:
            return "NOTIFY-MODEMSTATE";
        case Command::kFlowSuspend:
            return "FLOWCONTROL-SUSPEND";
        case Command::kFlowResume:
            return "FLOWCONTROL-RESUME";
        case Command::kSetLinestateMask:
            return "SET-LINESTATE-MASK";
        case Command::kSetModemstateMask:
            return "SET-MODEMSTATE-MASK";
        case Command::kPurgeData:
            return "PURGE-DATA";
    }
    return "?";
}

}  // namespace rfc2217
