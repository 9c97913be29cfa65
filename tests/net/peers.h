#pragma once
// What the network tests share: free ports, raw TCP clients, and ser2net serving a pty.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "testing/host_helpers.h"

namespace net_test {

using testing_support::slurp;
using testing_support::TempDir;

inline bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool have_pyserial() {
    return std::system("/usr/bin/python3 -c 'import serial' 2>/dev/null") == 0;
}

inline int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Whether something listens on 127.0.0.1:port (from the kernel's table, so that looking
// does not make a connection).
inline bool listening(int port) {
    std::istringstream table(slurp("/proc/net/tcp"));
    std::string line;
    while (std::getline(table, line)) {
        unsigned local_port = 0, state = 0;
        if (std::sscanf(line.c_str(), " %*d: %*8s:%4X %*8s:%*4s %2X", &local_port, &state) == 2 &&
            static_cast<int>(local_port) == port && state == 0x0A)
            return true;
    }
    return false;
}

inline int connect_local(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

inline void take(int fd, std::string& into) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) into.append(buf, static_cast<std::size_t>(n));
}

inline std::string every_byte(int times) {
    std::string s;
    for (int t = 0; t < times; ++t)
        for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
}

// Whether a TCP port of 127.0.0.1 can be bound now.
inline bool bindable(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// A first port with it and the `count` - 1 after it free, for a server that another
// program starts: below the range the OS hands out to other sockets (the other tests'
// connections), so that none of them takes one meanwhile.
inline int free_ports_for_a_server(int count) {
    int low = 32768;
    std::sscanf(slurp("/proc/sys/net/ipv4/ip_local_port_range").c_str(), "%d", &low);
    for (int tries = 0; tries < 100; ++tries) {
        // Seeded apart in every test process, which may look for ports at the same moment.
        static std::mt19937 pick{std::random_device{}()};
        int base = 10000 + static_cast<int>(
                               pick() % static_cast<unsigned>(std::max(1, low - 10000 - count)));
        bool all = true;
        for (int n = 0; n < count && all; ++n) all = bindable(base + n);
        if (all) return base;
    }
    return -1;
}

// A plain TCP server of our own on a free port of 127.0.0.1, speaking no telnet. A small
// `receive_buffer` makes a slow reader felt at once.
struct PlainServer {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int port = 0;
    explicit PlainServer(int receive_buffer = 0) {
        if (receive_buffer)
            setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(listener, 4), 0);
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~PlainServer() { close(listener); }
    // The next client, non-blocking; -1 while none has come.
    int accept_one() {
        int fd = accept(listener, nullptr, nullptr);
        if (fd >= 0) fcntl(fd, F_SETFL, O_NONBLOCK);
        return fd;
    }
};

// ser2net serving a pty's slave with RFC 2217 on a free port; the test holds the master,
// the device's side. It can be stopped and started again on the same port.
struct Ser2net {
    TempDir dir;
    int master = -1;
    std::string slave;
    int port = free_ports_for_a_server(1);

    Ser2net() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        grantpt(master);
        unlockpt(master);
        slave = ptsname(master);
        start();
    }
    ~Ser2net() {
        stop();
        close(master);
    }
    void start() {
        std::string cfg = "connection: &c#  accepter: telnet(rfc2217),tcp,127.0.0.1," +
                          std::to_string(port) + "#  connector: serialdev," + slave +
                          ",9600n81,local#  options:#    kickolduser: true";
        std::system(
            ("ser2net -n -u -Y '" + cfg + "' >>" + dir / "log" + " 2>&1 & echo $! >" + dir / "pid")
                .c_str());
        EXPECT_TRUE(testing_support::wait_for([&] { return listening(port); }, 30))
            << slurp(dir / "log");
    }
    // Ends ser2net at once, as a server that goes down does, and waits until it is gone.
    void stop() {
        int pid = std::atoi(slurp(dir / "pid").c_str());
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        testing_support::wait_for([pid] { return kill(pid, 0) != 0; }, 30);
        std::ofstream(dir / "pid") << "0";
    }
};

}  // namespace net_test
