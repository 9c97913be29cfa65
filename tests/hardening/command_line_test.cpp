// The habits of the command line over the real binaries: every program tells its version,
// -h is --help, and a word asking for either is never taken as a device or a file name.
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

TEST(CommandLine, DashHIsHelp) {
    for (const char* program : {"linetap", "xios-host", "boardqc-232x4"}) {
        SCOPED_TRACE(program);
        TempDir dir;
        Outcome help = run({bin(program), "--help"}, dir.path);
        Outcome h = run({bin(program), "-h"}, dir.path);
        EXPECT_EQ(h.status, 0);
        EXPECT_NE(h.out.find("-h, --help"), std::string::npos) << h.out;
        EXPECT_EQ(h.out, help.out);
    }
}

// devchat and drvflag take their first word as a name; --help, -h and --version are asked
// for there instead, even where a device or file of that name stands.
TEST(CommandLine, DevchatAndDrvflagAnswerHelpAndVersionFirst) {
    const std::string version = LT_VERSION;
    const std::string usage =
        "Usage : devchat [devicename] < [input] > [output]\r\nExample :\r\n   devchat com1\r\n"
        "   devchat com8 > abc.doc\r\n   devchat mydriver < abc.doc\r\n";
    const struct {
        const char* program;
        const char* word;
        std::string out;
    } rows[] = {
        {"devchat", "--help", usage},
        {"devchat", "-h", usage},
        {"devchat", "--version", "devchat (linetap) " + version + "\n"},
        {"drvflag1", "--help", "Use : drvflag1 driver.sys\n"},
        {"drvflag2", "-h", "Use : drvflag2 driver.sys\n"},
        {"drvflag1", "--version", "drvflag1 (linetap) " + version + "\n"},
    };
    const std::string image(400, '\0');
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.program) + " " + r.word);
        TempDir dir;
        spit(dir / r.word, image);
        Outcome o = run({bin(r.program), r.word}, dir.path);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, r.out);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(slurp(dir / r.word), image) << "the file of that name is left alone";
    }
}

}  // namespace
