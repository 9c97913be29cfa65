#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "edge/io.h"

namespace plat {

namespace {

constexpr std::size_t kBlock = 8192;

// Only a regular file is a file to the programs. Looking before opening keeps a device
// from seeing an open at all (a serial line would raise its DTR, a tape rewind).
bool names_regular_file(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Opens without waiting (a FIFO without a partner, a line without carrier) and keeps the
// descriptor only when it is a regular file after all: the name may have changed since it
// was looked at. Blocking mode is put back for the regular file.
int open_regular(const std::string& name, int flags, mode_t mode = 0) {
    int fd = ::open(name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

}  // namespace

Files::~Files() {
    close_all();
}

int Files::add(int fd, bool text, const std::string& name) {
    if (fd < 0) return -1;
    for (int h = kFirstHandle; h < kHandles; ++h) {
        File& f = table_[static_cast<std::size_t>(h)];
        if (f.used) continue;
        f = File{};
        f.used = true;
        f.fd = fd;
        f.text = text;
        f.name = name;
        return h;
    }
    ::close(fd);  // no free handle: the open fails as DOS's does
    errno = EMFILE;
    return -1;
}

Files::File* Files::get(int h) {
    if (h < kFirstHandle || h >= kHandles) return nullptr;
    File& f = table_[static_cast<std::size_t>(h)];
    return f.used ? &f : nullptr;
}

int Files::fd(int h) const {
    if (h < kFirstHandle || h >= kHandles) return -1;
    const File& f = table_[static_cast<std::size_t>(h)];
    return f.used ? f.fd : -1;
}

int Files::open_count() const {
    int n = 0;
    for (const File& f : table_) n += f.used ? 1 : 0;
    return n;
}

// A capture file is made in the place its name gives and nowhere else: a symbolic link
// there is refused, and so is anything but a regular file. An existing file is cut to
// length 0 only once it is known to be one.
int Files::create(const std::string& name, bool text) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return -1;
    int fd = open_regular(name, O_WRONLY | O_CREAT | O_NOFOLLOW, 0666);
    if (fd >= 0 && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return add(fd, text, name);
}

int Files::create_text(const std::string& name) {
    return create(name, true);
}

int Files::create_binary(const std::string& name) {
    return create(name, false);
}

int Files::open_read(const std::string& name) {
    if (!names_regular_file(name)) return -1;
    return add(open_regular(name, O_RDONLY), false, name);
}

int Files::read_byte(int h, std::uint8_t* b) {
    File* f = get(h);
    if (!f) return -1;
    if (f->in_pos >= f->in.size()) {
        f->in.resize(kBlock);
        ssize_t n;
        do {
            n = ::read(f->fd, f->in.data(), kBlock);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            f->in.clear();
            f->in_pos = 0;
            return -1;
        }
        f->in.resize(static_cast<std::size_t>(n));
        f->in_pos = 0;
        if (n == 0) return 0;
    }
    *b = f->in[f->in_pos++];
    return 1;
}

int Files::read(int h, void* buf, int n) {
    auto* p = static_cast<std::uint8_t*>(buf);
    int got = 0;
    while (got < n) {
        int r = read_byte(h, p + got);
        if (r < 0) return got ? got : -1;
        if (r == 0) break;
        ++got;
    }
    return got;
}

long Files::seek(int h, long offset) {
    File* f = get(h);
    if (!f || !drain(*f)) return -1;
    f->in.clear();
    f->in_pos = 0;
    off_t r = ::lseek(f->fd, offset, SEEK_SET);
    return r < 0 ? -1 : static_cast<long>(r);
}

void Files::lose(File& f, std::size_t bytes, int error) {
    if (bytes == 0) return;
    for (Loss& l : losses_) {
        if (l.name != f.name) continue;
        l.bytes += bytes;
        return;
    }
    losses_.push_back(Loss{f.name, bytes, error});
}

bool Files::drain(File& f) {
    if (f.failed) {
        lose(f, f.out.size(), 0);
        f.out.clear();
        return false;
    }
    std::size_t done = 0;
    if (!edge::write_all(f.fd, f.out.data(), f.out.size(), done)) {
        f.failed = true;
        lose(f, f.out.size() - done, errno);
        f.out.clear();
        return false;
    }
    f.out.clear();
    return true;
}

int Files::write(int h, const void* buf, int n) {
    File* f = get(h);
    if (!f || n < 0) return -1;
    const auto* p = static_cast<const std::uint8_t*>(buf);
    for (int i = 0; i < n; ++i) {
        if (f->text && p[i] == 0x0A) f->out.push_back(0x0D);
        f->out.push_back(p[i]);
    }
    if ((f->failed || f->out.size() >= kBlock) && !drain(*f)) return -1;
    return n;
}

int Files::flush(int h) {
    File* f = get(h);
    if (!f) return -1;
    return drain(*f) ? 0 : -1;
}

int Files::close(int h) {
    File* f = get(h);
    if (!f) return -1;
    bool ok = drain(*f);
    if (::close(f->fd) != 0) ok = false;
    *f = File{};
    return ok ? 0 : -1;
}

int Files::remove(const std::string& name) {
    return ::unlink(name.c_str()) == 0 ? 0 : -1;
}

Files::Patch Files::patch_or(const std::string& name, const std::vector<long>& offsets,
                             std::uint8_t bits) {
    if (!names_regular_file(name)) return Patch::kCannotRead;
    int rd = open_regular(name, O_RDONLY);
    if (rd < 0) return Patch::kCannotRead;
    struct stat read_st {};
    std::vector<std::pair<long, std::uint8_t>> changes;
    bool ok = ::fstat(rd, &read_st) == 0;
    for (long at : offsets) {
        if (!ok || at < 0 || at >= read_st.st_size) continue;
        std::uint8_t b = 0;
        ssize_t n;
        do {
            n = ::pread(rd, &b, 1, at);
        } while (n < 0 && errno == EINTR);
        if (n < 0) ok = false;
        if (n == 1 && (b | bits) != b)
            changes.emplace_back(at, static_cast<std::uint8_t>(b | bits));
    }
    ::close(rd);
    if (!ok) return Patch::kCannotRead;

    // Written through a second open, as the file is opened again for writing; it must
    // still be the file that was read.
    int wr = open_regular(name, O_WRONLY);
    if (wr < 0) return Patch::kCannotWrite;
    struct stat write_st {};
    ok = ::fstat(wr, &write_st) == 0 && write_st.st_dev == read_st.st_dev &&
         write_st.st_ino == read_st.st_ino;
    for (const auto& [at, b] : changes) {
        if (!ok) break;
        ssize_t n;
        do {
            n = ::pwrite(wr, &b, 1, at);
        } while (n < 0 && errno == EINTR);
        ok = n == 1;
    }
    if (ok && ::fsync(wr) != 0) ok = false;
    if (::close(wr) != 0) ok = false;
    return ok ? Patch::kDone : Patch::kCannotWrite;
}

void Files::flush_all() {
    for (File& f : table_)
        if (f.used && !f.out.empty()) drain(f);
}

void Files::close_all() {
    for (int h = kFirstHandle; h < kHandles; ++h) close(h);
}

}  // namespace plat
