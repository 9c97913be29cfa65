// The Debian package that `make package` makes: what it holds is what `make install` puts
// under /usr, it needs nothing but run-time libraries, and its programs run from its tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "testing/host_helpers.h"

namespace {

using testing_support::shell_output;
using testing_support::TempDir;

// The package made from this build tree into a fresh directory.
struct Package : ::testing::Test {
    TempDir dir{"lt-package"};
    std::string deb;

    // Runs before each test, so each one builds a package of its own. A failed ASSERT here keeps
    // the test body from running, so the tests can rely on `deb` naming a file.
    void SetUp() override {
        int status = -1;
        const std::string out = shell_output(
            "cd " + dir.path + " && " LT_CPACK " --config " LT_BUILD_DIR "/CPackConfig.cmake -B " +
                dir.path + " 2>&1",
            &status);
        ASSERT_EQ(status, 0) << out;
        // The package is found by its extension, so its full file name need not be known here. The
        // directory starts out fresh, so an older package cannot be picked up.
        for (const auto& e : std::filesystem::directory_iterator(dir.path))
            if (e.path().extension() == ".deb") deb = e.path().string();
        ASSERT_FALSE(deb.empty()) << out;
    }

    // The value comes back with the newline dpkg-deb ends it with, so comparisons have to include
    // "\n".
    std::string field(const std::string& name) const {
        return shell_output("dpkg-deb -f " + deb + " " + name);
    }
};

// Every path below `root`, as "./usr/bin/linetap" (dpkg-deb -c names them so), directories
// with their '/'.
std::set<std::string> tree(const std::string& root) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        std::string p = "./" + e.path().lexically_relative(root).string();
        // is_directory() follows links, so a link to a directory is ruled out separately: it is
        // listed without a '/'.
        if (e.is_directory() && !e.is_symlink()) p += "/";
        out.insert(p);
    }
    return out;
}

TEST_F(Package, HoldsWhatMakeInstallInstallsAndNeedsOnlyRunTimeLibraries) {
    TempDir installed{"lt-package-install"};
    int status = -1;
    shell_output(
        "DESTDIR=" + installed.path + " " LT_CMAKE " --install " LT_BUILD_DIR " --prefix /usr",
        &status);
    ASSERT_EQ(status, 0);
    std::set<std::string> listed;
    std::istringstream contents(shell_output("dpkg-deb -c " + deb));
    for (std::string line; std::getline(contents, line);) {
        // The path starts at the "./" after the mode, owner, size and date columns; the + 1 skips
        // the space before it.
        std::string path = line.substr(line.find(" ./") + 1);
        path = path.substr(0, path.find(" -> "));  // a link's target
        listed.insert(path);
    }
    // Comparing whole sets catches a path missing from the package as well as one that only the
    // package has.
    EXPECT_EQ(listed, tree(installed.path));

    EXPECT_EQ(field("Package"), "linetap\n");
    EXPECT_EQ(field("Version"), LT_VERSION "\n");
    std::set<std::string> needs;
    std::istringstream depends(field("Depends"));
    // "libc6 (>= 2.34), libstdc++6 (>= 11)\n" gives "libc6" and "libstdc++6": split at commas,
    // leading spaces dropped, then cut at the first space or newline. The newline matters when the
    // last entry has no version.
    for (std::string dep; std::getline(depends, dep, ',');) {
        dep.erase(0, dep.find_first_not_of(' '));
        needs.insert(dep.substr(0, dep.find_first_of(" \n")));
    }
    EXPECT_TRUE(needs.count("libc6") && needs.count("libstdc++6")) << field("Depends");
    for (const std::string& name : needs) {
        EXPECT_EQ(name.rfind("lib", 0), 0u) << name;
        EXPECT_EQ(name.find("-dev"), std::string::npos) << name;
        EXPECT_EQ(name.find("gtest"), std::string::npos) << name;
        EXPECT_EQ(name.find("benchmark"), std::string::npos) << name;
    }
    // xios-host switches its processes with Boost.Context, linked as a shared library.
    EXPECT_TRUE(std::any_of(needs.begin(), needs.end(), [](const std::string& n) {
        // Compared as a prefix, since the package name goes on with the Boost version.
        return n.rfind("libboost-context", 0) == 0;
    })) << field("Depends");
}

TEST_F(Package, ItsProgramsRunFromItsTreeAlone) {
    const std::string root = dir / "root";
    int status = -1;
    // Only unpacks the files: nothing is installed on the host and no dependency is checked.
    shell_output("dpkg-deb -x " + deb + " " + root, &status);
    ASSERT_EQ(status, 0);
    // env looks the program up in the PATH it has just set, so a copy installed on the host is not
    // run instead.
    const std::string env = "cd " + dir.path + " && env -i PATH=" + root + "/usr/bin ";
    std::string out = shell_output(env + "linetap --help 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.rfind("Usage: linetap", 0), 0u) << out;
    // A bare driver name is looked for beside the installed program, so this also shows that the
    // package holds the driver file where xios-host expects it.
    out = shell_output(env + "xios-host --boot-only VANTOF16 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Open ports          : 16"), std::string::npos) << out;
}

}  // namespace
