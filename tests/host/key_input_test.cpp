// Keys from a real terminal as they arrive over a slow link: the bytes of one key come in
// separate writes after the program has waited a while, or many keys come in one burst.
// The demo program runs with a pty as its terminal and writes each key byte it reads.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/host_helpers.h"

namespace {

using testing_support::wait_for;

class KeysDemo {
  public:
    KeysDemo() {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0 || ::pipe(out_) != 0)
            return;
        pid_ = testing_support::start_program({LT_CONSOLE_DEMO, "keys"}, {slave_, out_[1]});
        ::close(slave_);
        ::close(out_[1]);
    }
    ~KeysDemo() {
        if (pid_ > 0 && !ended_) testing_support::end_child(pid_, SIGKILL);
        ::close(master_);
        ::close(out_[0]);
    }
    bool started() const { return pid_ > 0; }

    void type(const std::string& bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The key bytes written so far, one number a line; a trailing part line is left out.
    std::string seen() {
        char buf[4096];
        pollfd p{out_[0], POLLIN, 0};
        while (::poll(&p, 1, 0) == 1) {
            ssize_t n = ::read(out_[0], buf, sizeof buf);
            if (n <= 0) break;
            out_text_.append(buf, static_cast<std::size_t>(n));
        }
        return out_text_.substr(0, out_text_.rfind('\n') + 1);
    }
    // Waits until the output has grown by `want` (what comes after the mark) and says what
    // came.
    std::string next(const std::string& want) {
        wait_for([&] { return seen().size() >= mark_ + want.size(); }, 30);
        std::string got = seen().substr(mark_);
        mark_ = seen().size();
        return got;
    }
    int status() {
        const int st = testing_support::wait_exit(pid_, 30);
        ended_ = st >= 0;
        return st;
    }

  private:
    int master_ = -1, slave_ = -1, out_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool ended_ = false;
    std::string out_text_;
    std::size_t mark_ = 0;
};

std::string numbers(const std::vector<int>& keys) {
    std::string s;
    for (int k : keys) s += std::to_string(k) + "\n";
    return s;
}

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Each case comes after the program has waited for a key for longer than the Esc grace
// time: pieces a few milliseconds apart still make one key, a 300-byte burst (more than
// one read) makes every key whole, and only a lone Esc waits out the grace time.
TEST(KeyInput, KeysSplitOrBurstAfterAnIdleWaitArriveWhole) {
    KeysDemo demo;
    ASSERT_TRUE(demo.started());
    ASSERT_EQ(demo.next("ready\n"), "ready\n");
    std::string downs;
    std::vector<int> down_keys;
    for (int i = 0; i < 100; ++i) {
        downs += "\x1b[B";
        down_keys.insert(down_keys.end(), {0, 80});
    }
    struct Case {
        const char* what;
        std::vector<std::string> pieces;  // written 2 ms apart
        std::vector<int> keys;
    } cases[] = {
        {"Down arrow in two pieces", {"\x1b", "[B"}, {0, 80}},
        {"PgDn in three pieces", {"\x1b[", "6", "~"}, {0, 81}},
        {"a UTF-8 e-acute in two pieces", {"\xc3", "\xa9"}, {0x82}},
        {"a box-drawing character in three pieces", {"\xe2", "\x94", "\x80"}, {0xC4}},
        {"100 Down arrows at once", {downs}, down_keys},
        {"Alt-x", {"\x1bx"}, {0, 45}},
        {"Alt-x in two pieces", {"\x1b", "x"}, {0, 45}},
        {"a lone Esc", {"\x1b"}, {27}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pause_ms(100);  // the program sleeps in its key wait
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            if (i) pause_ms(2);
            demo.type(c.pieces[i]);
        }
        EXPECT_EQ(demo.next(numbers(c.keys)), numbers(c.keys));
    }
    demo.type("q");
    EXPECT_EQ(demo.status(), 0);
}

}  // namespace
