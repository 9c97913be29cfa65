#pragma once
// TCP sockets for the serial lines carried over the network: addresses resolved once,
// listening, accepting with the options every line's connection gets, turning a client
// away, and connecting without holding the caller up.
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace edge {

// One address a name resolved to.
struct SocketAddress {
    sockaddr_storage addr{};
    socklen_t len = 0;
};

// Every address of HOST:PORT (numeric port), as getaddrinfo gives them; `passive` for a
// listening socket (an empty host then is every local address). False with a one-line
// `error` when the name does not resolve.
bool resolve(const std::string& host, std::uint16_t port, bool passive,
             std::vector<SocketAddress>& out, std::string& error);

// "HOST:PORT", an IPv6 address in brackets.
std::string address_text(const std::string& host, unsigned port);
std::string address_text(const sockaddr_storage& sa);
// The address the socket is bound to, or its peer's.
std::string local_text(int fd);
std::string peer_text(int fd);

// A listening socket (non-blocking, closed on exec) on the first of `at` that binds, or -1
// with `why` set to the reason.
int listen_tcp(const std::vector<SocketAddress>& at, std::string& why);

// Who may hold a listening line, and for how long.
struct HoldRules {
    bool take_over = false;  // a new client takes the line from the one there
    int idle_seconds = 0;    // a client with nothing either way this long is ended; 0: never
};

// The next client of a listening socket, non-blocking and closed on exec, with the options
// of a line's connection (set_line_options); -1 when none waits. `peer` is its address.
int accept_client(int listen_fd, std::string& peer);

// What every connection that carries a line gets: no delay for small writes (a line's
// bytes go out as they come), and a peer that is gone (a host switched off, a cable
// pulled) found within about a minute, whether the line is quiet (keepalive probes) or
// data waits to be taken (the time unanswered data may wait).
void set_line_options(int fd);
constexpr int kDeadPeerSeconds = 60;

// Tells a client in one line of text why it is turned away, and closes it.
void refuse_client(int fd, const std::string& line);

// Starts a non-blocking connection (closed on exec) to `to`. The descriptor, connected or
// on its way (`in_progress`: wait until it is writable, then ask connect_result), or -1
// with `error` (an errno value).
int connect_start(const SocketAddress& to, bool& in_progress, int& error);
// How a connection that was on its way ended: 0 when it is made, else an errno value.
int connect_result(int fd);
// A connection to the first of `to` that answers within `timeout_ms` each, waited for
// here; -1 with `why` set.
int connect_now(const std::vector<SocketAddress>& to, int timeout_ms, std::string& why);

// Bytes written to a socket that its peer has not acknowledged yet.
std::size_t unacknowledged(int fd);

}  // namespace edge
