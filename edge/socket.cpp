/*
 * Wraps the system's socket calls for lines carried over TCP. resolve() turns a host and port into
 * a list of addresses, and listen_tcp() or connect_now() tries that list in order until one works,
 * closing each failed socket before the next try. accept_client() sets the line options itself,
 * while the connecting functions leave set_line_options() to their caller. Nothing is remembered
 * between calls, so whoever gets a descriptor owns it and must close it.
 */
#include "edge/socket.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace edge {

namespace {

// The result is not looked at: an option the system refuses leaves the socket in use without it.
void set_int(int fd, int level, int name, int value) {
    setsockopt(fd, level, name, &value, sizeof value);
}

}  // namespace

bool resolve(const std::string& host, std::uint16_t port, bool passive,
             std::vector<SocketAddress>& out, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo would give the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    // A null host means every local address when AI_PASSIVE is set, and the loopback address
    // otherwise.
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        error = "cannot resolve " + host + ": " + gai_strerror(rc);
        return false;
    }
    // Cleared only after success, so a failed lookup leaves the caller's list as it was.
    out.clear();
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        // A longer address would overrun the sockaddr_storage it is copied into.
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress a;
        std::memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
        a.len = ai->ai_addrlen;
        out.push_back(a);
    }
    freeaddrinfo(list);
    return true;
}

std::string address_text(const std::string& host, unsigned port) {
    // A colon in the host marks an IPv6 address: "::1" with port 80 gives "[::1]:80", "localhost"
    // gives "localhost:80".
    bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string address_text(const sockaddr_storage& sa) {
    // Any family but the two below keeps these defaults and comes out as "?:0".
    char name[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (sa.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(sa);
        inet_ntop(AF_INET, &a.sin_addr, name, sizeof name);
        port = ntohs(a.sin_port);
    } else if (sa.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(sa);
        inet_ntop(AF_INET6, &a.sin6_addr, name, sizeof name);
        port = ntohs(a.sin6_port);
    }
    return address_text(name, port);
}

std::string local_text(int fd) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return "?";
    return address_text(sa);
}

std::string peer_text(int fd) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return "?";
    return address_text(sa);
}

int listen_tcp(const std::vector<SocketAddress>& at, std::string& why) {
    why = "no address";
    for (const SocketAddress& a : at) {
        int fd = socket(a.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        // Must come before bind(), or connections of an earlier run still in TIME_WAIT could make
        // the address count as taken.
        set_int(fd, SOL_SOCKET, SO_REUSEADDR, 1);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len) == 0 && listen(fd, 4) == 0)
            return fd;
        // Taken before close(), which may change errno. When every address fails, the last one's
        // reason is what the caller sees.
        why = std::strerror(errno);
        close(fd);
    }
    return -1;
}

int accept_client(int listen_fd, std::string& peer) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    int fd =
        accept4(listen_fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return -1;
    set_line_options(fd);
    peer = address_text(sa);
    return fd;
}

void set_line_options(int fd) {
    set_int(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    // Probes after half the time of silence, then three more a tenth of it apart.
    set_int(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    // With kDeadPeerSeconds at 60, probes start after 30 seconds of silence and follow 6 seconds
    // apart.
    set_int(fd, IPPROTO_TCP, TCP_KEEPIDLE, kDeadPeerSeconds / 2);
    set_int(fd, IPPROTO_TCP, TCP_KEEPINTVL, kDeadPeerSeconds / 10);
    set_int(fd, IPPROTO_TCP, TCP_KEEPCNT, 3);
    // Keepalive probes only go out while nothing waits to be acknowledged.
    set_int(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, kDeadPeerSeconds * 1000);
}

void refuse_client(int fd, const std::string& line) {
    const std::string text = "\r\n" + line + "\r\n";
    // Tried once only: a non-blocking socket with no room cuts or loses the text instead of
    // holding the caller up.
    ssize_t n = write(fd, text.data(), text.size());
    (void)n;
    close(fd);
}

int connect_start(const SocketAddress& to, bool& in_progress, int& error) {
    in_progress = false;
    int fd = socket(to.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    // A connection can be made at once; in_progress then stays false and there is nothing to wait
    // for.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to.addr), to.len) == 0) return fd;
    if (errno == EINPROGRESS) {
        in_progress = true;
        return fd;
    }
    error = errno;
    close(fd);
    return -1;
}

int connect_result(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so the reason can be had only once.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

int connect_now(const std::vector<SocketAddress>& to, int timeout_ms, std::string& why) {
    why = "no address";
    for (const SocketAddress& a : to) {
        bool in_progress = false;
        int err = 0;
        int fd = connect_start(a, in_progress, err);
        if (fd >= 0 && in_progress) {
            pollfd p{fd, POLLOUT, 0};
            int n;
            do {
                n = poll(&p, 1, timeout_ms);
            } while (n < 0 && errno == EINTR);
            // poll() also wakes for a refused connection, so being writable proves nothing until
            // connect_result() has been asked.
            err = n == 0 ? ETIMEDOUT : connect_result(fd);
        }
        if (fd >= 0 && err == 0) return fd;
        // err comes from whichever step failed: connect_start(), the timeout or connect_result().
        why = std::strerror(err);
        if (fd >= 0) close(fd);
    }
    return -1;
}

std::size_t unacknowledged(int fd) {
    int n = 0;
    // Counts bytes not yet sent as well as those sent but unanswered. A failed query gives 0, the
    // same as nothing waiting.
    if (ioctl(fd, SIOCOUTQ, &n) != 0 || n < 0) return 0;
    return static_cast<std::size_t>(n);
}

}  // namespace edge
