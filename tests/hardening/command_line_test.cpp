// The habits of the command line over the real binaries: every program tells its version.
#include <gtest/gtest.h>

#include "tests/hardening/binaries.h"

namespace {

using namespace hardening;

TEST(CommandLine, EveryProgramTellsTheSuitesVersion) {
    const std::string version = LT_VERSION;
    const struct {
        const char* program;
        std::string line;
    } rows[] = {
        {"linetap", "linetap " + version + "\n"},
        {"xios-host", "xios-host (linetap) " + version + "\n"},
        {"devchat", "devchat (linetap) " + version + "\n"},
        {"console/devchat", "devchat (linetap) " + version + "\n"},
        {"boardqc-232x4", "boardqc-232x4 (linetap) " + version + "\n"},
        {"boardqc-423x8", "boardqc-423x8 (linetap) " + version + "\n"},
        {"drvflag1", "drvflag1 (linetap) " + version + "\n"},
        {"drvflag2", "drvflag2 (linetap) " + version + "\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.program);
        TempDir dir;
        Outcome o = run({bin(r.program), "--version"}, dir.path);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, r.line);
        EXPECT_EQ(o.err, "");
    }
}

}  // namespace
