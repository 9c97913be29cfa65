// What a run tells its user besides the screen: at once without a screen; held while it is
// up and told in order after it, with the lines that were to be told again; bounded.
#include "host/messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// What `messages` printed so far.
struct Printed {
    char* buf = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&buf, &size);
    ~Printed() {
        std::fclose(f);
        std::free(buf);
    }
    std::string text() {
        std::fflush(f);
        return std::string(buf, size);
    }
};

TEST(Messages, WaitWhileTheScreenIsUpAndComeInOrderAfterIt) {
    Printed out;
    host::Messages messages("linetap", out.f);
    std::string traced;
    messages.to_trace = [&](const hw::HostMessage& m) { traced += m.text + "|"; };
    messages.say(hw::HostMessage{"UART 3F8 is /dev/pts/4", 0x3F8, true});
    messages.say("a pty cannot report modem lines");
    EXPECT_EQ(out.text(),
              "linetap: UART 3F8 is /dev/pts/4\nlinetap: a pty cannot report modem lines\n");

    const std::string before = out.text();
    messages.hold();
    messages.say("client came");
    messages.say("client left");
    EXPECT_EQ(out.text(), before) << "nothing while the screen is up";
    messages.release();
    EXPECT_EQ(out.text().substr(before.size()),
              "linetap: UART 3F8 is /dev/pts/4\nlinetap: client came\nlinetap: client left\n");
    EXPECT_EQ(traced,
              "UART 3F8 is /dev/pts/4|a pty cannot report modem lines|client came|client left|");

    messages.say("after");
    EXPECT_EQ(out.text().substr(out.text().size() - 15), "linetap: after\n") << "at once again";
}

TEST(Messages, WhatWaitsIsBounded) {
    Printed out;
    host::Messages messages("linetap", out.f);
    messages.hold();
    for (std::size_t i = 0; i < host::Messages::kMaxWaiting + 3; ++i)
        messages.say("refused " + std::to_string(i));
    messages.release();
    const std::string text = out.text();
    EXPECT_EQ(text.rfind("linetap: refused 0\n", 0), 0u);
    EXPECT_NE(text.find("linetap: refused 999\n"), std::string::npos);
    EXPECT_EQ(text.find("refused 1000"), std::string::npos);
    EXPECT_NE(text.find("linetap: and 3 more lines, not kept while the screen was up\n"),
              std::string::npos);
}

// Without a screen, a line to be told again is not: it was seen where it was printed.
TEST(Messages, NoScreenNoRepeat) {
    Printed out;
    host::Messages messages("xios-host", out.f);
    messages.say(hw::HostMessage{"port 0 is /dev/pts/7", 0x180, true});
    messages.release();
    EXPECT_EQ(out.text(), "xios-host: port 0 is /dev/pts/7\n");
}

}  // namespace
