#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace plat {

namespace {
constexpr std::size_t kBlock = 8192;
}

Files::~Files() { close_all(); }

int Files::add(int fd, bool text) {
    if (fd < 0) return -1;
    int h = next_++;
    files_[h].fd = fd;
    files_[h].text = text;
    return h;
}

Files::File* Files::get(int h) {
    auto it = files_.find(h);
    return it == files_.end() ? nullptr : &it->second;
}

int Files::fd(int h) const {
    auto it = files_.find(h);
    return it == files_.end() ? -1 : it->second.fd;
}

int Files::create_text(const std::string& name) {
    return add(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666), true);
}

int Files::create_binary(const std::string& name) {
    return add(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666), false);
}

int Files::open_read(const std::string& name) {
    return add(::open(name.c_str(), O_RDONLY | O_CLOEXEC), false);
}

int Files::open_rw(const std::string& name) {
    return add(::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY), false);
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

bool Files::drain(File& f) {
    std::size_t done = 0;
    while (done < f.out.size()) {
        ssize_t n = ::write(f.fd, f.out.data() + done, f.out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            f.failed = true;
            f.out.clear();
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    f.out.clear();
    return !f.failed;
}

int Files::write(int h, const void* buf, int n) {
    File* f = get(h);
    if (!f || n < 0) return -1;
    const auto* p = static_cast<const std::uint8_t*>(buf);
    for (int i = 0; i < n; ++i) {
        if (f->text && p[i] == 0x0A) f->out.push_back(0x0D);
        f->out.push_back(p[i]);
    }
    if (f->out.size() >= kBlock && !drain(*f)) return -1;
    return f->failed ? -1 : n;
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
    files_.erase(h);
    return ok ? 0 : -1;
}

int Files::remove(const std::string& name) { return ::unlink(name.c_str()) == 0 ? 0 : -1; }

void Files::flush_all() {
    for (auto& [h, f] : files_)
        if (!f.out.empty()) drain(f);
}

void Files::close_all() {
    while (!files_.empty()) close(files_.begin()->first);
}

}  // namespace plat
