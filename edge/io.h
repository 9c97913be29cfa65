#pragma once
// Writing to a host descriptor until everything is out.
#include <cstddef>
#include <string_view>

namespace edge {

// Writes all `n` bytes, going on after short writes and EINTR, and waiting (in poll, never
// spinning) while a non-blocking descriptor has no room. False on an error, with errno set
// (EPIPE when the reader is gone). Safe in a signal handler.
// `written` counts what went out before an error.
bool write_all(int fd, const void* data, std::size_t n, std::size_t& written);
inline bool write_all(int fd, const void* data, std::size_t n) {
    std::size_t written = 0;
    return write_all(fd, data, n, written);
}
inline bool write_all(int fd, std::string_view bytes) {
    return write_all(fd, bytes.data(), bytes.size());
}

}  // namespace edge
