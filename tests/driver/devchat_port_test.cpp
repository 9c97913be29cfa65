// devchat talking to the board through the driver: a line typed into devchat on one of
// xios-host's ports goes out of the UART, round the loopback plug, and back on its screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "testing/host_helpers.h"
#include "tests/driver/rig.h"

namespace {

using testing_support::bin;
using testing_support::slurp;
using testing_support::wait_for;

pid_t spawn(const std::vector<std::string>& args, const std::string& in, const std::string& out) {
    pid_t pid = fork();
    if (pid == 0) {
        int i = open(in.c_str(), O_RDONLY),
            o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(i, 0);
        dup2(o, 1);
        dup2(o, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

TEST(DevchatOnADriverPort, TypedLineComesBackThroughTheLoopbackPlug) {
    testing_support::TempDir tmp("lt-dcport");
    const std::string dir = tmp.path;
    const std::string ports = dir + "/ports";
    std::ofstream(dir + "/none");
    pid_t host = spawn(
        {bin("xios-host"), "--clock", "virtual", "--ports-dir", ports, drvtest::driver_path(16)},
        dir + "/none", dir + "/host.log");
    ASSERT_TRUE(wait_for([&] { return access((ports + "/port2").c_str(), F_OK) == 0; }))
        << slurp(dir + "/host.log");

    // devchat's typed input is a file: the line, then Ctrl-Z once the echo had time to come.
    std::ofstream(dir + "/typed", std::ios::binary) << "hello driver";
    const std::string out = dir + "/screen";
    int to_devchat[2];
    ASSERT_EQ(pipe(to_devchat), 0);
    pid_t chat = fork();
    if (chat == 0) {
        dup2(to_devchat[0], 0);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        close(to_devchat[1]);
        execl(bin("devchat").c_str(), "devchat", (ports + "/port2").c_str(), nullptr);
        _exit(127);
    }
    close(to_devchat[0]);
    ASSERT_EQ(write(to_devchat[1], "hello driver", 12), 12);
    // The output is a file, so devchat writes it out in blocks and at the end: wait for the
    // echo by giving the line time, then end with Ctrl-Z.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    bool echoed = false;
    for (int tries = 0; tries < 100 && !echoed; ++tries) {
        ASSERT_EQ(write(to_devchat[1], "\x1a", 1), 1);
        int status = 0;
        echoed = wait_for([&] { return waitpid(chat, &status, WNOHANG) == chat; }, 30);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    close(to_devchat[1]);
    kill(host, SIGTERM);
    int status = 0;
    EXPECT_TRUE(wait_for([&] { return waitpid(host, &status, WNOHANG) == host; }));
    const std::string screen = slurp(out);
    EXPECT_NE(screen.find("Type ^Z to stop communication."), std::string::npos) << screen;
    EXPECT_NE(screen.find("hello driver"), std::string::npos) << screen;
    EXPECT_NE(access((ports + "/port2").c_str(), F_OK), 0) << "links are gone after the stop";
}

}  // namespace
