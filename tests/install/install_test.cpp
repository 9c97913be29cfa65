// The suite as `make install DESTDIR=D PREFIX=/usr` lays it out, run from D/usr/bin alone:
// nothing of the build tree may be needed once it is installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/host_helpers.h"

namespace {

using testing_support::shell_output;
using testing_support::TempDir;

// This build tree installed under a fresh directory, and a working directory of its own.
struct Installed : ::testing::Test {
    TempDir root{"lt-install"};
    TempDir cwd{"lt-install-cwd"};
    std::string usr = root / "usr";

    void SetUp() override {
        int status = -1;
        const std::string out = shell_output(
            "DESTDIR=" + root.path + " " LT_CMAKE " --install " LT_BUILD_DIR " --prefix /usr 2>&1",
            &status);
        ASSERT_EQ(status, 0) << out;
    }

    // A command line run in `cwd` with nothing but the installed bin/ on PATH.
    std::string run(const std::string& command, int& status) const {
        return shell_output("cd " + cwd.path + " && env -i PATH=" + usr + "/bin HOME=" + cwd.path +
                                " " + command + " 2>&1",
                            &status);
    }
};

TEST_F(Installed, EveryProgramRunsFromPathAlone) {
    const struct {
        std::string command;
        int status;
        const char* begins;
    } cases[] = {
        {"linetap --version", 0, "linetap "},
        {"linetap --help", 0, "Usage: linetap"},
        {"xios-host --boot-only VANTOF16", 0, " VANTO FIFO driver"},
        {"xios-host --boot-only VANTOF08", 0, " VANTO FIFO driver"},
        {"devchat", 1, "Usage : devchat [devicename]"},
        {usr + "/lib/linetap/console/devchat", 1, "Usage : devchat [devicename] \n"},
        {"drvflag1", 1, "Use : drvflag1 driver.sys\n"},
        {"drvflag2", 1, "Use : drvflag2 driver.sys\n"},
        {"boardqc-422x8 --version", 0, "boardqc-422x8 (linetap) "},
        {"boardqc-232x4 --version", 0, "boardqc-232x4 (linetap) "},
        {"boardqc-232x4b --version", 0, "boardqc-232x4b (linetap) "},
        {"boardqc-423x8 --version", 0, "boardqc-423x8 (linetap) "},
    };
    for (const auto& c : cases) {
        int status = -1;
        const std::string out = run(c.command, status);
        EXPECT_EQ(status, c.status) << c.command << ":\n" << out;
        EXPECT_EQ(out.rfind(c.begins, 0), 0u) << c.command << ":\n" << out;
    }
    // The two driver files are told apart by their reports.
    int status = -1;
    EXPECT_NE(run("xios-host --boot-only VANTOF16", status).find("Open ports          : 16"),
              std::string::npos);
    EXPECT_NE(run("xios-host --boot-only VANTOF08", status).find("Open ports          :  8"),
              std::string::npos);
}

// A bare driver name is looked for beside the installed xios-host, wherever the tree was
// moved to, and nowhere else (not the working directory, not the build tree); a path is
// taken as it stands.
TEST_F(Installed, ADriverNameIsLookedForBesideTheProgram) {
    const std::string moved = root / "elsewhere";
    std::filesystem::rename(usr, moved);
    usr = moved;
    int status = -1;
    std::string out = run("xios-host --boot-only VANTOF16", status);
    EXPECT_EQ(status, 0) << out;

    std::filesystem::copy_file(moved + "/lib/linetap/VANTOF08", cwd / "VANTOF08");
    std::filesystem::remove(moved + "/lib/linetap/VANTOF08");
    out = run("xios-host --boot-only VANTOF08", status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("xios-host: " + moved + "/lib/linetap/VANTOF08: cannot open"),
              std::string::npos)
        << out;
    out = run("xios-host --boot-only ./VANTOF08", status);
    EXPECT_EQ(status, 0) << out;
}

}  // namespace
