// Sets this build's flag bit in the first byte of each of the eight per-port records of a
// driver file. The patched file is written beside the original and renamed over it only
// once every byte is on disk, so a failure at any point leaves the original as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/run.h"

#ifndef DRVFLAG_NAME
#error "DRVFLAG_NAME must name the tool"
#endif
#ifndef DRVFLAG_VALUE
#error "DRVFLAG_VALUE must give the flag bit"
#endif

namespace {

constexpr std::uint8_t kFlag = DRVFLAG_VALUE;
constexpr const char* kUsage = "Use : " DRVFLAG_NAME " driver.sys";
constexpr long kTableStart = 169;  // first byte of record 0
constexpr long kRecordSize = 22;
constexpr int kRecords = 8;

[[noreturn]] void err(plat::Pc& pc, const std::string& text) {
    pc.stdout_write(text + "\n");
    pc.exit(1);
}

// The whole file, or false when the name is not a regular file that can be read.
bool read_file(plat::Pc& pc, const std::string& name, std::vector<std::uint8_t>& buf,
               struct stat& st) {
    int f = pc.files().open_read(name);
    if (f < 0) return false;
    bool ok = fstat(pc.files().fd(f), &st) == 0 && S_ISREG(st.st_mode);
    std::uint8_t block[8192];
    while (ok) {
        int z = pc.files().read(f, block, sizeof block);
        if (z < 0) ok = false;
        if (z <= 0) break;
        buf.insert(buf.end(), block, block + z);
    }
    pc.files().close(f);
    return ok;
}

bool write_all(int fd, const std::vector<std::uint8_t>& buf) {
    std::size_t done = 0;
    while (done < buf.size()) {
        ssize_t n = ::write(fd, buf.data() + done, buf.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Puts `buf` in place of the file at `path` (a resolved path, not a link): a new file
// created exclusively in the same directory, given the original's mode and owner, written,
// flushed to disk and renamed over the original. On failure the new file is removed.
bool replace_file(const std::string& path, const struct stat& st,
                  const std::vector<std::uint8_t>& buf) {
    std::string::size_type slash = path.rfind('/');
    std::string dir = path.substr(0, slash == 0 ? 1 : slash);
    std::string tmp = (dir == "/" ? "" : dir) + "/.drvflag-XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fchmod(fd, st.st_mode & 07777) == 0;
    if (ok && (st.st_uid != geteuid() || st.st_gid != getegid())) {
        // Only the superuser can give the file back to its owner; others keep theirs.
        if (fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM) ok = false;
    }
    ok = ok && write_all(fd, buf) && fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        unlink(tmp.c_str());
        return false;
    }
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);  // the rename itself; the data is already safe either way
        ::close(dfd);
    }
    return true;
}

void drvflag_main(plat::Pc& pc, const std::vector<std::string>& args) {
    if (args.empty()) err(pc, kUsage);
    std::vector<std::uint8_t> buf;
    struct stat st {};
    if (!read_file(pc, args[0], buf, st)) err(pc, "File not found.");

    for (int i = 0; i < kRecords; ++i) {
        std::size_t at = static_cast<std::size_t>(kTableStart + kRecordSize * i);
        if (at < buf.size()) buf[at] |= kFlag;
    }

    char resolved[PATH_MAX];
    if (!realpath(args[0].c_str(), resolved) || access(resolved, W_OK) != 0 ||
        !replace_file(resolved, st, buf))
        err(pc, "File creation error.");
    pc.exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    host::ProgramInfo info;
    info.name = DRVFLAG_NAME;
    info.screen = host::ScreenUse::kNone;
    info.stdout_to = plat::StdoutTo::kHost;
    info.takes_machine_options = false;
    return host::run(argc, argv, info, [](plat::Pc& pc, const host::MachineOptions& opts) {
        drvflag_main(pc, opts.rest);
    });
}
