// The benchmarks' block feeder: writes streams into descriptors it inherited, in blocks
// every few milliseconds at a given rate (as programs write their buffers), reads what
// comes out at the other ends and checks it, costing far less than the relays it measures.
//
//   block_feeder SECONDS RATE PERIOD_MS DRAIN_SECONDS (WFD:RFD:SEED)...
//
// Each WFD:RFD:SEED is one direction: WFD is offered the stream of SEED (the scripts' LCG:
// x = x * 1103515245 + 12345 mod 2^32, each byte (x >> 16) & 255) at RATE bytes a second
// for SECONDS, and the same stream is expected from RFD. A descriptor may be the writer of
// one direction and the reader of another. Readers are read all along, and after the
// writing for as long as bytes still come (a second of quiet, at most DRAIN_SECONDS), until
// as many bytes as were written have come. Standard output gets, for each direction,
// "WFD RFD SENT GOT UNMATCHED" (UNMATCHED: bytes of the stream's first GOT that did not
// come or came changed, matched in order as the scripts' unmatched() does), then
// "took SECONDS".
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Direction {
    int wfd, rfd;
    std::string stream;
    std::size_t sent = 0;
};

struct Reader {
    int fd;
    std::string got;
};

std::string stream_of(std::uint32_t seed, std::size_t n) {
    std::string out(n, '\0');
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<char>((x >> 16) & 0xFF);
    }
    return out;
}

// Bytes of `sent` that are not in `got` in order (one lost byte spoils nothing after it).
std::size_t unmatched(const std::string& sent, const std::string& got) {
    std::size_t i = 0, matched = 0;
    for (char b : got) {
        const std::size_t end = std::min(sent.size(), i + 4096);
        const std::size_t j = sent.find(b, i);
        if (j == std::string::npos || j >= end) continue;  // a byte that was never sent
        ++matched;
        i = j + 1;
    }
    return sent.size() - matched;
}

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Reads every reader that is ready within `timeout_ms`; whether anything came.
bool read_ready(std::vector<Reader>& readers, std::vector<pollfd>& set, int timeout_ms) {
    if (poll(set.data(), set.size(), timeout_ms) <= 0) return false;
    bool came = false;
    char buf[65536];
    for (std::size_t i = 0; i < set.size(); ++i) {
        if (!(set[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = read(readers[i].fd, buf, sizeof buf);
        if (n > 0) {
            readers[i].got.append(buf, static_cast<std::size_t>(n));
            came = true;
        }
    }
    return came;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(
            stderr, "usage: block_feeder SECONDS RATE PERIOD_MS DRAIN_SECONDS (WFD:RFD:SEED)...\n");
        return 2;
    }
    const double secs = std::atof(argv[1]), rate = std::atof(argv[2]);
    const double period = std::atof(argv[3]) / 1000, drain = std::atof(argv[4]);
    const auto n = static_cast<std::size_t>(secs * rate) + 64;
    std::vector<Direction> dirs;
    std::vector<Reader> readers;
    for (int i = 5; i < argc; ++i) {
        int wfd = -1, rfd = -1;
        unsigned seed = 0;
        if (std::sscanf(argv[i], "%d:%d:%u", &wfd, &rfd, &seed) != 3 || wfd < 0 || rfd < 0) {
            std::fprintf(stderr, "block_feeder: %s: expected WFD:RFD:SEED\n", argv[i]);
            return 2;
        }
        dirs.push_back(Direction{wfd, rfd, stream_of(seed, n)});
        readers.push_back(Reader{rfd, {}});
        fcntl(wfd, F_SETFL, fcntl(wfd, F_GETFL) | O_NONBLOCK);
    }
    std::vector<pollfd> set;
    for (const Reader& r : readers) set.push_back(pollfd{r.fd, POLLIN, 0});

    const Clock::time_point t0 = Clock::now();
    double next_block = 0;
    for (;;) {
        const double t = since(t0);
        if (t >= secs) break;
        if (t >= next_block) {
            const auto due = std::min(n, static_cast<std::size_t>(t * rate));
            for (Direction& d : dirs) {
                if (due <= d.sent) continue;
                const ssize_t k = write(d.wfd, d.stream.data() + d.sent, due - d.sent);
                if (k > 0) d.sent += static_cast<std::size_t>(k);
            }
            // Held up past a whole period, the next block comes a period from now (it
            // carries what fell due meanwhile).
            next_block += period;
            if (next_block < t) next_block = t + period;
        }
        const double wait = std::max(0.0, std::min(next_block, secs) - since(t0));
        read_ready(readers, set, static_cast<int>(wait * 1000 + 0.999));
    }
    std::size_t wanted = 0;
    for (const Direction& d : dirs) wanted += d.sent;
    auto quiet_since = Clock::now();
    const auto drain_end = quiet_since + std::chrono::duration<double>(drain);
    for (;;) {
        std::size_t got = 0;
        for (const Reader& r : readers) got += r.got.size();
        if (got >= wanted || Clock::now() >= drain_end || since(quiet_since) >= 1.0) break;
        if (read_ready(readers, set, 50)) quiet_since = Clock::now();
    }
    const double took = since(t0);
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        const Direction& d = dirs[i];
        const std::string& got = readers[i].got;
        const std::size_t expected = std::min(got.size(), d.stream.size());
        std::printf("%d %d %zu %zu %zu\n", d.wfd, d.rfd, d.sent, got.size(),
                    unmatched(d.stream.substr(0, expected), got));
    }
    std::printf("took %.6f\n", took);
    return 0;
}
