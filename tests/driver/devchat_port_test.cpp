// devchat talking to the board through the driver: a line typed into devchat on one of
// xios-host's ports goes out of the UART, round the loopback plug, and back on its screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "testing/host_helpers.h"
#include "tests/driver/rig.h"

namespace {

using testing_support::bin;
using testing_support::slurp;
using testing_support::wait_for;

TEST(DevchatOnADriverPort, TypedLineComesBackThroughTheLoopbackPlug) {
    testing_support::TempDir tmp("lt-dcport");
    const std::string ports = tmp / "ports";
    const int log =
        open((tmp / "host.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    const pid_t host = testing_support::start_program(
        {bin("xios-host"), "--clock", "virtual", "--ports-dir", ports, drvtest::driver_path(16)},
        {testing_support::kDevNull, log, log});
    close(log);
    ASSERT_TRUE(wait_for([&] { return access((ports + "/port2").c_str(), F_OK) == 0; }))
        << slurp(tmp / "host.log");

    // devchat on a terminal of the test's: keys are not echoed, so the line can only come
    // back on its screen from the device.
    testing_support::Pty term;
    termios t{};
    tcgetattr(term.slave, &t);
    t.c_oflag &= ~OPOST;
    tcsetattr(term.slave, TCSANOW, &t);
    const pid_t chat = testing_support::start_program({bin("devchat"), ports + "/port2"},
                                                      {term.slave, term.slave, term.slave});
    ASSERT_TRUE(term.receives("Type ^Z to stop communication.")) << term.got;
    term.send("hello driver");
    EXPECT_TRUE(term.receives("hello driver")) << term.got;
    term.send("\x1a");
    EXPECT_EQ(testing_support::end_child(chat, 0), 0);

    EXPECT_EQ(testing_support::end_child(host), 0) << slurp(tmp / "host.log");
    EXPECT_NE(access((ports + "/port2").c_str(), F_OK), 0) << "links are gone after the stop";
}

}  // namespace
