// drvflag1 and drvflag2 run as real binaries on files in a scratch directory.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "testing/host_helpers.h"

namespace {

using testing_support::bin;
using testing_support::slurp;
using testing_support::spit;

// File offsets of the flag byte in each of eight records, 22 bytes apart: 169 + 7 * 22 = 323. A
// file needs at least 324 bytes to contain them all. drvflag1 ORs 0x04 into these bytes and
// drvflag2 ORs in 0x08.
const std::vector<long> kPatched = {169, 191, 213, 235, 257, 279, 301, 323};

using Result = testing_support::Outcome;

// Runs the tool (a name in the build's bin directory, or a path), as the user `uid` when
// one is given; a run that has not ended after a generous deadline is killed and gives
// status -1.
Result run(const std::string& tool, const std::vector<std::string>& args, uid_t uid = 0) {
    std::vector<std::string> argv{tool.find('/') == std::string::npos ? bin(tool) : tool};
    argv.insert(argv.end(), args.begin(), args.end());
    testing_support::RunOptions o{testing_support::Input::kDevNull};
    if (uid != 0)
        o.in_child = [uid] {
            if (setgid(uid) != 0 || setuid(uid) != 0) _exit(126);
        };
    return testing_support::run_program(argv, o);
}

// Bytes with every bit pattern, so an OR shows against bits already set.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    // Because 37 is odd, any 256 bytes in a row take all 256 values once. Byte 169 is 0x78, for
    // example: 0x04 is clear there and 0x08 is already set.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    return s;
}

std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    // A directory that cannot be opened gives the same empty set as one with no entries.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

struct DrvflagTest : ::testing::Test {
    testing_support::TempDir tmp{"lt-drvflag"};  // its mounts are detached at the end
    // Initialised from tmp, so it must stay declared after it.
    const std::string dir = tmp.path;
    std::string path(const std::string& name) const { return dir + "/" + name; }
    // A small tmpfs at dir/name; false (with the test skipped) where mounting is not allowed.
    bool mount_tmpfs(const std::string& name, const std::string& opts) {
        std::string at = path(name);
        mkdir(at.c_str(), 0755);
        // Mounting needs privilege, so failure is an ordinary result here. The skip is left to the
        // caller because GTEST_SKIP only returns from the function it stands in.
        return mount("tmpfs", at.c_str(), "tmpfs", 0, opts.c_str()) == 0;
    }
};

TEST_F(DrvflagTest, MessagesAndExitCodes) {
    mkdir(path("subdir").c_str(), 0755);
    // Opening a FIFO for reading normally blocks until a writer comes. A tool that did so would
    // sit until run kills it, and the added text would fail the output check.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    struct Case {
        std::string tool;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"drvflag1", {}, "Use : drvflag1 driver.sys\n"},
        {"drvflag2", {}, "Use : drvflag2 driver.sys\n"},
        {"drvflag1", {path("missing.sys")}, "File not found.\n"},
        {"drvflag2", {path("subdir")}, "File not found.\n"},
        {"drvflag1", {"/dev/null"}, "File not found.\n"},
        {"drvflag2", {path("fifo")}, "File not found.\n"},  // at once, with no writer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + (c.args.empty() ? "" : " " + c.args[0]));
        Result r = run(c.tool, c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(listing(dir), (std::set<std::string>{"fifo", "subdir"})) << "nothing was created";
    EXPECT_TRUE(listing(path("subdir")).empty());
}

TEST_F(DrvflagTest, SetsTheFlagInEachRecordInsideTheFileAndKeepsEveryOtherByte) {
    struct Case {
        std::size_t size;
        std::vector<std::string> tools;
        // The bits that all the tools of the case leave set together: 0x04 | 0x08 is 0x0C after
        // both, while the same tool run twice adds nothing.
        std::uint8_t flags;
    } cases[] = {
        {400, {"drvflag1"}, 0x04},
        {400, {"drvflag2"}, 0x08},
        {400, {"drvflag1", "drvflag1"}, 0x04},
        {400, {"drvflag2", "drvflag2"}, 0x08},
        {400, {"drvflag1", "drvflag2"}, 0x0C},
        {324, {"drvflag2"}, 0x08},
        {323, {"drvflag1"}, 0x04},  // the last record's byte lies just past the end
        {250, {"drvflag1", "drvflag2"}, 0x0C},
        {170, {"drvflag2"}, 0x08},  // only the first record's byte
        {169, {"drvflag1"}, 0x04},  // no record byte inside: written back unchanged
        {0, {"drvflag2"}, 0x08},
        {3096, {"drvflag1"}, 0x04},
        {100000, {"drvflag2"}, 0x08},  // past the table's 3096 bytes nothing may be lost
    };
    for (const auto& c : cases) {
        std::string f = path("driver.sys");
        std::string before = pattern(c.size);
        spit(f, before);
        std::string want = before;
        // Offsets past the end are left out of the expected copy. A size of 250 takes in four
        // records, 169 to 235, and a size of 323 ends at byte 322, so the eighth is out.
        for (long at : kPatched)
            if (static_cast<std::size_t>(at) < c.size)
                want[at] = static_cast<char>(want[at] | c.flags);
        for (const auto& tool : c.tools) {
            SCOPED_TRACE(tool + " on " + std::to_string(c.size) + " bytes");
            Result r = run(tool, {f});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "");
        }
        std::string after = slurp(f);
        // Must stop the test on a mismatch, since the loop below indexes after up to c.size.
        ASSERT_EQ(after.size(), c.size);
        for (std::size_t i = 0; i < c.size; ++i)
            ASSERT_EQ(static_cast<unsigned char>(after[i]), static_cast<unsigned char>(want[i]))
                << "offset " << i << " of " << c.size;
        EXPECT_EQ(listing(dir), (std::set<std::string>{"driver.sys"})) << "no temporary left";
    }
}

TEST_F(DrvflagTest, OnlyTheFirstArgumentIsPatched) {
    spit(path("a.sys"), pattern(400));
    spit(path("b.sys"), pattern(400));
    Result r = run("drvflag1", {path("a.sys"), path("b.sys"), "extra"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(static_cast<unsigned char>(slurp(path("a.sys"))[169]),
              static_cast<unsigned char>(pattern(400)[169] | 0x04));
    EXPECT_EQ(slurp(path("b.sys")), pattern(400));
}

TEST_F(DrvflagTest, KeepsThePermissionsAndPatchesThroughALink) {
    std::string f = path("driver.sys");
    spit(f, pattern(400));
    chmod(f.c_str(), 0640);
    symlink("driver.sys", path("link.sys").c_str());
    Result r = run("drvflag2", {path("link.sys")});
    EXPECT_EQ(r.status, 0);
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // stat follows the link and lstat looks at the link itself. A tool that renamed a new file
    // over the path it was given would turn the link into a regular file.
    struct stat lst {};
    ASSERT_EQ(lstat(path("link.sys").c_str(), &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode)) << "the link stays a link";
    EXPECT_EQ(static_cast<unsigned char>(slurp(f)[323]),
              static_cast<unsigned char>(pattern(400)[323] | 0x08));
}

TEST_F(DrvflagTest, PatchesInPlaceSoEveryHardLinkSeesIt) {
    std::string f = path("driver.sys");
    spit(f, pattern(400));
    // Both names share one inode. Replacing driver.sys by a rename would give it a new one and
    // leave other.sys with the old bytes.
    ASSERT_EQ(link(f.c_str(), path("other.sys").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(stat(f.c_str(), &before), 0);
    Result r = run("drvflag1", {f});
    EXPECT_EQ(r.status, 0);
    struct stat after {};
    ASSERT_EQ(stat(f.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a new one";
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(static_cast<unsigned char>(slurp(path("other.sys"))[169]),
              static_cast<unsigned char>(pattern(400)[169] | 0x04));
    EXPECT_EQ(slurp(path("other.sys")), slurp(f));
}

// Another user's file that the patcher may write, in a directory the patcher may not
// write: patched, and it keeps its owner and mode.
TEST_F(DrvflagTest, AWritableFileInADirectoryThePatcherCannotWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a second user";
    const uid_t nobody = 65534;
    chmod(dir.c_str(), 0755);  // root's, and not writable by the patcher
    // The build tree may lie where the second user cannot go (root's home, a private
    // temporary directory): it runs a copy of the patcher from a directory it can enter.
    testing_support::TempDir tools{"lt-drvflag-bin"};
    chmod(tools.path.c_str(), 0755);
    const std::string patcher = tools / "drvflag2";
    spit(patcher, slurp(bin("drvflag2")));
    ASSERT_EQ(chmod(patcher.c_str(), 0755), 0);
    std::string f = path("driver.sys");
    spit(f, pattern(400));
    chmod(f.c_str(), 0666);
    Result r = run(patcher, {f}, nobody);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "the owner stays";
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    std::string want = pattern(400);
    for (long at : kPatched) want[at] = static_cast<char>(want[at] | 0x08);
    EXPECT_EQ(slurp(f), want);
    EXPECT_EQ(listing(dir), (std::set<std::string>{"driver.sys"}));
}

TEST_F(DrvflagTest, AFileThatCannotBeWrittenIsLeftAsItWas) {
    std::string d = path("ro");
    if (geteuid() == 0) {
        // The superuser ignores permission bits: a read-only mount stands in for them.
        if (!mount_tmpfs("ro", "size=64k")) GTEST_SKIP() << "cannot mount a tmpfs here";
        spit(d + "/driver.sys", pattern(400));
        // The file has to be written before this remount, after which nothing can be created or
        // changed in the directory.
        ASSERT_EQ(mount("tmpfs", d.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
    } else {
        mkdir(d.c_str(), 0755);
        spit(d + "/driver.sys", pattern(400));
        chmod((d + "/driver.sys").c_str(), 0444);
    }
    Result r = run("drvflag1", {d + "/driver.sys"});
    EXPECT_EQ(r.out, "File creation error.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(slurp(d + "/driver.sys"), pattern(400));
    EXPECT_EQ(listing(d), (std::set<std::string>{"driver.sys"}));
}

TEST_F(DrvflagTest, AFullFileSystemNeedsNoFreeSpace) {
    if (!mount_tmpfs("full", "size=256k")) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    std::string d = path("full");
    // Written before the filler, so its pages are already allocated and overwriting them takes no
    // more space. A second copy of 100000 bytes would find no room.
    spit(d + "/driver.sys", pattern(100000));
    {
        // Fill what is left of the file system.
        int fd = open((d + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        std::string block(4096, 'x');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        // Single bytes use up whatever a whole block no longer fitted into.
        while (write(fd, block.data(), 1) > 0) {
        }
        close(fd);
    }
    Result r = run("drvflag2", {d + "/driver.sys"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    std::string want = pattern(100000);
    for (long at : kPatched) want[at] = static_cast<char>(want[at] | 0x08);
    EXPECT_EQ(slurp(d + "/driver.sys"), want);
    EXPECT_EQ(listing(d), (std::set<std::string>{"driver.sys", "filler"}));
}

}  // namespace
