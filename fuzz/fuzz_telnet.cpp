// The telnet decoder, option negotiation and com-port messages on any bytes: cut anywhere,
// the same events come out; what they say, encoded again, decodes to the same; nothing
// kept grows past its bound; a negotiation repeated is answered again only as a refusal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/com_port.h"
#include "net/telnet.h"

namespace {

struct Event {
    int kind;  // 0 data, 1 negotiation, 2 subnegotiation, 3 command, 4 overlong
    std::uint8_t a = 0, b = 0;
    std::string bytes;
    bool operator==(const Event&) const = default;
};

struct Collect : telnet::Sink {
    std::vector<Event> events;
    void data(const std::uint8_t* p, std::size_t n) override {
        if (n == 0) std::abort();
        if (!events.empty() && events.back().kind == 0) {
            events.back().bytes.append(reinterpret_cast<const char*>(p), n);
        } else {
            events.push_back({0, 0, 0, std::string(reinterpret_cast<const char*>(p), n)});
        }
    }
    void negotiation(std::uint8_t verb, std::uint8_t option) override {
        if (verb < telnet::kWill || verb > telnet::kDont) std::abort();
        events.push_back({1, verb, option, {}});
    }
    void subnegotiation(std::uint8_t option, const std::uint8_t* p, std::size_t n) override {
        if (n > telnet::kMaxSubnegotiation) std::abort();
        events.push_back({2, option, 0, std::string(reinterpret_cast<const char*>(p), n)});
    }
    void command(std::uint8_t cmd) override {
        if (cmd == telnet::kIac || cmd == telnet::kSb || (cmd >= telnet::kWill)) std::abort();
        events.push_back({3, cmd, 0, {}});
    }
    void overlong(std::uint8_t option) override { events.push_back({4, option, 0, {}}); }
};

std::vector<Event> decode(const std::uint8_t* p, std::size_t n, std::size_t chunk,
                          bool close = true) {
    telnet::Decoder d;
    Collect c;
    for (std::size_t i = 0; i < n; i += chunk) d.feed(p + i, std::min(chunk, n - i), c);
    // A stream cut off inside a unit leaves it unfinished; finish it so both runs agree.
    const std::uint8_t end[] = {telnet::kIac, telnet::kSe};
    if (close) d.feed(end, sizeof end, c);
    return c.events;
}

const std::uint8_t* u8(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<Event> whole = decode(data, size, size ? size : 1);
    std::size_t chunk = size ? 1 + data[0] % 7 : 1;
    if (decode(data, size, chunk) != whole) std::abort();

    std::size_t data_bytes = 0;
    std::string again;
    std::vector<Event> kept;
    telnet::Options opts;
    opts.accept_local(telnet::kBinary);
    opts.accept_remote(telnet::kComPort);
    for (const Event& e : whole) {
        switch (e.kind) {
            case 0:
                data_bytes += e.bytes.size();
                telnet::append_data(again, u8(e.bytes), e.bytes.size());
                break;
            case 1: {
                telnet::append_negotiation(again, e.a, e.b);
                std::string answer;
                opts.receive(e.a, e.b, answer);
                if (answer.size() > 3) std::abort();
                // Said again, it is answered again only as a refusal of what we never do.
                answer.clear();
                opts.receive(e.a, e.b, answer);
                bool on = e.a == telnet::kWill || e.a == telnet::kWont ? opts.remote(e.b)
                                                                       : opts.local(e.b);
                bool asks = e.a == telnet::kWill || e.a == telnet::kDo;
                if (!answer.empty() && !(asks && !on)) std::abort();
                break;
            }
            case 2: {
                telnet::append_subnegotiation(again, e.a, u8(e.bytes), e.bytes.size());
                rfc2217::Message m, back;
                if (e.a == telnet::kComPort && rfc2217::parse(u8(e.bytes), e.bytes.size(), m)) {
                    std::string wire;
                    rfc2217::append(wire, m);
                    std::vector<Event> ev = decode(u8(wire), wire.size(), wire.size(), false);
                    if (ev.size() != 1 || ev[0].kind != 2) std::abort();
                    if (!rfc2217::parse(u8(ev[0].bytes), ev[0].bytes.size(), back)) std::abort();
                    if (back.command != m.command || back.from_server != m.from_server ||
                        back.value != m.value || back.text != m.text)
                        std::abort();
                }
                break;
            }
            case 3:
                again.push_back(static_cast<char>(telnet::kIac));
                again.push_back(static_cast<char>(e.a));
                break;
            case 4:
                continue;  // dropped by the decoder, so not sent again
        }
        if (e.kind == 0 && !kept.empty() && kept.back().kind == 0) {
            kept.back().bytes += e.bytes;  // runs on either side of a dropped unit
        } else {
            kept.push_back(e);
        }
    }
    // The IAC SE that decode() closes with may add two data bytes (after a lone IAC).
    if (data_bytes > size + 2) std::abort();
    std::vector<Event> re = decode(u8(again), again.size(), again.size() ? again.size() : 1);
    // `again` ends between units, so its closing IAC SE shows as one stray SE.
    if (re.empty() || !(re.back() == Event{3, telnet::kSe, 0, {}})) std::abort();
    re.pop_back();
    if (re != kept) std::abort();
    return 0;
}
