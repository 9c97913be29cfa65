/*
 * Turns the bytes of a little-endian pcapng stream into a TraceFile. read_trace loads the whole
 * file and hands it to parse_trace, which walks the blocks by their length fields and picks option
 * texts out with find_option. Block fields are read low byte first, but the time words inside a
 * packet's own header high byte first.
 */
#include "testing/pcap_reader.h"

#include <fstream>
#include <iterator>

namespace testing_support {

namespace {

std::uint32_t le32(const std::string& s, std::size_t at) {
    // The casts to uint8_t keep a byte such as 0x80 from sign-extending over the higher bytes
    // where char is signed.
    return static_cast<std::uint8_t>(s[at]) | (static_cast<std::uint8_t>(s[at + 1]) << 8) |
           (static_cast<std::uint8_t>(s[at + 2]) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 3])) << 24);
}
std::uint16_t le16(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[at]) |
                                      (static_cast<std::uint8_t>(s[at + 1]) << 8));
}
std::uint32_t be32(const std::string& s, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at])) << 24) |
           (static_cast<std::uint8_t>(s[at + 1]) << 16) |
           (static_cast<std::uint8_t>(s[at + 2]) << 8) | static_cast<std::uint8_t>(s[at + 3]);
}

// Options from `at` to `end`: returns the text of the option with `code`, or empty.
std::string find_option(const std::string& s, std::size_t at, std::size_t end, std::uint16_t code) {
    while (at + 4 <= end) {
        std::uint16_t c = le16(s, at), n = le16(s, at + 2);
        if (c == 0) break;
        if (c == code) return s.substr(at + 4, n);
        // Values are padded to four bytes: a length of 5 moves on by 4 + 8 = 12.
        at += 4 + ((n + 3u) & ~3u);
    }
    return {};
}

}  // namespace

TraceFile read_trace(const std::string& path) {
    // A file that can't be opened reads as empty, which parse_trace returns with ok false.
    std::ifstream in(path, std::ios::binary);
    return parse_trace(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

TraceFile parse_trace(const std::string& s) {
    TraceFile t;
    std::size_t at = 0;
    if (s.size() < 12 || le32(s, 0) != 0x0A0D0D0A) return t;
    while (at + 12 <= s.size()) {
        std::uint32_t type = le32(s, at), len = le32(s, at + 4);
        // The trailing length is read only once the block is known to fit. A cut-off block ends
        // the walk, keeping the records before it.
        if (len < 12 || at + len > s.size() || le32(s, at + len - 4) != len) return t;
        std::size_t body = at + 8, end = at + len - 4;
        if (type == 0x0A0D0D0A && len >= 28) {
            t.application = find_option(s, body + 16, end, 4);
            t.comment = find_option(s, body + 16, end, 1);
        } else if (type == 1) {
            t.link_types.push_back(le16(s, body));
            t.names.push_back(find_option(s, body + 8, end, 2));
        } else if (type == 6) {
            TraceRecord r;
            r.interface = le32(s, body);
            r.micros = (std::uint64_t{le32(s, body + 4)} << 32) | le32(s, body + 8);
            std::uint32_t cap = le32(s, body + 12);
            std::size_t data = body + 20;
            // A cap under 12 would wrap the payload length cap - 12 below.
            if (cap < 12 || data + cap > end) return t;
            r.header_secs = be32(s, data);
            r.header_usecs = be32(s, data + 4);
            r.event = static_cast<std::uint8_t>(s[data + 8]);
            r.lines = static_cast<std::uint8_t>(s[data + 9]);
            r.payload = s.substr(data + 12, cap - 12);
            // Options start after the padded data: cap 14 puts them at data + 16.
            r.comment = find_option(s, data + ((cap + 3u) & ~3u), end, 1);
            t.records.push_back(r);
        }
        at += len;
    }
    // One to eleven leftover bytes end the loop too, and leave ok false.
    t.ok = at == s.size();
    return t;
}

}  // namespace testing_support
