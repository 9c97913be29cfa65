#pragma once
// Reads a wire trace back so tests can assert what it holds.
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct TraceRecord {
    std::uint32_t interface = 0;
    std::uint64_t micros = 0;       // block time stamp
    std::uint32_t header_secs = 0;  // the 12-byte header's own time words
    std::uint32_t header_usecs = 0;
    std::uint8_t event = 0;
    std::uint8_t lines = 0;
    std::string payload;
    std::string comment;
};

struct TraceFile {
    bool ok = false;
    std::string application;  // the section header's application and comment
    std::string comment;
    std::vector<std::uint16_t> link_types;  // one per interface
    std::vector<std::string> names;
    std::vector<TraceRecord> records;
};

TraceFile read_trace(const std::string& path);
// The same from the bytes of a stream; what lies after the last whole block is left out
// (and `ok` is false), so a live stream read so far gives the records it holds.
TraceFile parse_trace(const std::string& bytes);

}  // namespace testing_support
