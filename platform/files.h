#pragma once
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plat {

// DOS-style file handles over POSIX files. Reads and writes are buffered inside the layer,
// so a program that moves one byte at a time does not pay a system call per byte.
class Files {
public:
    Files() = default;
    ~Files();
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    // Create or truncate for writing in text mode: every 0x0A written is stored as 0x0D 0x0A.
    int create_text(const std::string& name);
    // Create or truncate for writing, bytes stored as given.
    int create_binary(const std::string& name);
    // Open an existing file read-only, without translation.
    int open_read(const std::string& name);
    // Open an existing name for reading and writing, without translation and without creating.
    int open_rw(const std::string& name);
    // 1 when a byte was read, 0 at the end, -1 on error.
    int read_byte(int h, std::uint8_t* b);
    int read(int h, void* buf, int n);  // bytes read, 0 at the end, -1 on error
    // Bytes accepted, or -1 on error (an error seen while flushing earlier data counts too).
    int write(int h, const void* buf, int n);
    // Moves the read position to `offset` from the start; the position reached, or -1.
    long seek(int h, long offset);
    int flush(int h);
    int close(int h);  // 0, or -1 when the handle was bad or data could not be written
    static int remove(const std::string& name);

    int fd(int h) const;   // the POSIX descriptor behind a handle, or -1
    void flush_all();      // writes out every buffer (before the machine sleeps, at exit)
    void close_all();

private:
    struct File {
        int fd = -1;
        bool text = false;
        bool failed = false;
        std::vector<std::uint8_t> out;  // pending writes
        std::vector<std::uint8_t> in;   // read-ahead
        std::size_t in_pos = 0;
    };
    int add(int fd, bool text);
    File* get(int h);
    bool drain(File& f);

    std::map<int, File> files_;
    int next_ = 5;  // 0-4 are the DOS standard handles
};

}  // namespace plat
