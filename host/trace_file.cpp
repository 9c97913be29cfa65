#include "host/trace_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace host {

TraceFile::TraceFile(std::string path, int fd, bool fifo, bool regular)
    : path_(std::move(path)), fd_(fd), fifo_(fifo), regular_(regular) {}

TraceFile::~TraceFile() {
    close();
}

void TraceFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    holding_ = false;
}

// Held both ways, a FIFO's open by a reader never waits for us, and what is written waits
// in the pipe for it.
void TraceFile::hold_fifo() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    holding_ = fd_ >= 0;
    in_pipe_ = 0;
    if (fd_ < 0) failed_ = std::strerror(errno);
}

// Whether a reader has taken from the pipe we hold: then it is written to alone, so that
// its leaving shows. One that came and went already leaves a cut stream in the pipe; the
// next one gets a fresh one (true).
bool TraceFile::look_for_reader() {
    int queued = 0;
    if (::ioctl(fd_, FIONREAD, &queued) != 0 || static_cast<std::size_t>(queued) >= in_pipe_)
        return false;
    const int w = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (w < 0) {
        hold_fifo();
        return true;
    }
    ::close(fd_);
    fd_ = w;
    holding_ = false;
    return false;
}

bool TraceFile::new_stream() {
    bool fresh = holding_ && look_for_reader();
    if (reader_fd() >= 0) {
        // The reader left: the pipe goes before a new reader can take it over mid-stream.
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & POLLERR)) {
            hold_fifo();
            fresh = true;
        }
    }
    return fresh;
}

hw::TraceSink::Written TraceFile::write(const std::uint8_t* data, std::size_t n) {
    Written w;
    if (fd_ < 0) {
        w.failed = failed_;
        return w;
    }
    while (w.bytes < n) {
        ssize_t got = ::write(fd_, data + w.bytes, n - w.bytes);
        if (got > 0) {
            w.bytes += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) break;
        int err = got < 0 ? errno : ENOSPC;
        if (err == EPIPE && fifo_) {
            hold_fifo();
            w.reader_left = true;
            return w;
        }
        w.failed = std::strerror(err);
        break;
    }
    if (holding_) in_pipe_ += w.bytes;
    return w;
}

void TraceFile::cut(std::uint64_t size) {
    if (!regular_ || fd_ < 0) return;
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        // the blocks written whole stay; the cut one is past the end we meant
    }
}

void TraceFile::wait_room(hw::Micros time) {
    if (fd_ < 0) return;
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(time / hw::kMillisecond));
}

std::unique_ptr<TraceFile> TraceFile::open(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat st {};
    if (fd >= 0) {
        bool known = ::fstat(fd, &st) == 0;
        return std::make_unique<TraceFile>(path, fd, known && S_ISFIFO(st.st_mode),
                                           known && S_ISREG(st.st_mode));
    }
    int err = errno;
    if (err != ENXIO || ::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
        errno = err;
        return nullptr;
    }
    // a FIFO without a reader yet
    auto file = std::make_unique<TraceFile>(path, -1, true, false);
    file->hold_fifo();
    if (!file->holding_) return nullptr;
    return file;
}

TraceFile* open_trace_file(hw::WireTrace& trace, const std::string& path,
                           const hw::TraceSetup& setup) {
    std::unique_ptr<TraceFile> file = TraceFile::open(path);
    TraceFile* f = file.get();
    if (f) trace.open(std::move(file), setup);
    return f;
}

}  // namespace host
