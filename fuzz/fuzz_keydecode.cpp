// The terminal key decoder on any byte stream, with the Esc timeout firing at chosen gaps:
// it is never stuck (after a timeout nothing is held and the next plain byte comes out as
// itself), every key it gives is whole, and it never gives more keys than bytes came in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/keydecode.h"
#include "hw/keys.h"

namespace {

// The function and cursor keys' scan codes, and the Alt scan code of a letter or digit.
bool known_scan(std::uint8_t s) {
    if (s == 3 || (s >= 59 && s <= 63) || s == 71 || s == 72 || s == 73 || s == 75 || s == 77 ||
        (s >= 79 && s <= 83))
        return true;
    for (const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"; *k; ++k)
        if (hw::keys::alt_scan(static_cast<std::uint8_t>(*k)) == s) return true;
    return false;
}

// The keys in out[from..]; aborts on an extended lead without a known scan code.
std::size_t whole_keys(const std::vector<std::uint8_t>& out, std::size_t from) {
    std::size_t keys = 0;
    for (std::size_t i = from; i < out.size(); ++i, ++keys) {
        if (out[i] != 0) continue;
        if (i + 1 >= out.size() || !known_scan(out[i + 1])) std::abort();
        ++i;
    }
    return keys;
}

std::uint8_t plain_key(std::uint8_t b) {
    if (b == 0x7F || b == 0x08) return 8;
    if (b == '\r' || b == '\n') return 13;
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte says where the gaps are: after every Nth byte (0: none).
    const std::size_t gap = data[0] % 8;
    host::KeyDecoder d;
    std::vector<std::uint8_t> out;
    std::size_t bytes = 0, keys = 0;
    for (std::size_t i = 1; i < size; ++i) {
        const std::uint8_t b = data[i];
        const bool was_pending = d.pending();
        const std::size_t before = out.size();
        d.feed(b, out);
        ++bytes;
        keys += whole_keys(out, before);
        if (!was_pending && b >= 1 && b < 0x80 && b != 0x1B) {
            // A plain byte with nothing held is its key at once.
            if (out.size() != before + 1 || out[before] != plain_key(b) || d.pending())
                std::abort();
        }
        if (!was_pending && b == 0 && (out.size() != before + 2 || out[before] != 0)) std::abort();
        if (keys > bytes) std::abort();
        if (gap && i % gap == 0) {
            // A lone Esc times out as Esc, an Esc O with nothing after it as Alt-O; any
            // other part of a sequence is dropped.
            const bool lone_esc = d.pending() && b == 0x1B;
            const bool esc_o = d.pending() && b == 'O';
            const std::size_t at = out.size();
            d.timeout(out);
            if (d.pending()) std::abort();
            if (lone_esc && (out.size() != at + 1 || out[at] != 0x1B)) std::abort();
            if (esc_o &&
                (out.size() != at + 2 || out[at] != 0 || out[at + 1] != hw::keys::alt_scan('O')))
                std::abort();
            if (!lone_esc && !esc_o && out.size() != at) std::abort();
            keys += whole_keys(out, at);
        }
    }
    std::size_t at = out.size();
    d.timeout(out);
    whole_keys(out, at);
    at = out.size();
    d.feed('a', out);
    if (d.pending() || out.size() != at + 1 || out[at] != 'a') std::abort();
    return 0;
}
