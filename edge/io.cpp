/*
 * Pushes a whole buffer out through repeated writes, moving the pointer and both counts by what
 * each call took, so that a retry resumes at the first unsent byte.
 */
#include "edge/io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace edge {

bool write_all(int fd, const void* data, std::size_t n, std::size_t& written) {
    const char* p = static_cast<const char*>(data);
    written = 0;
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
            written += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd room{fd, POLLOUT, 0};
            if (::poll(&room, 1, -1) < 0 && errno != EINTR) return false;
            continue;  // an error or a hang-up shows as the next write's own
        }
        // A zero return sets no errno, so EIO replaces whatever stale value was there.
        if (w == 0) errno = EIO;
        return false;
    }
    return true;
}

}  // namespace edge
