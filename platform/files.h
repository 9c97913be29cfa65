#pragma once
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// DOS-style file handles over POSIX files. A handle is a small number from the program's
// handle table: an open takes the lowest free one, a close gives it back with its host
// descriptor, so the descriptors held never outgrow the files open. Reads and writes are
// buffered inside the layer, so a program that moves one byte at a time does not pay a
// system call per byte.
//
// Files are opened by a user's name: anything that is not a regular file (a directory, a
// FIFO, a device, a socket) is refused like a file that is not there, and nothing is
// opened in a way that could wait for a reader, a writer or a carrier.
class Files {
  public:
    static constexpr int kFirstHandle = 5;  // 0-4 are the DOS standard handles
    static constexpr int kHandles = 20;     // a DOS process's handle table

    // A written file that lost bytes: its name as given, how many of its bytes never
    // reached it, and the error of the first failed write.
    struct Loss {
        std::string name;
        std::uint64_t bytes = 0;
        int error = 0;
    };

    // What patch_or() did with a file.
    enum class Patch {
        kDone,         // every byte has its bits, and the file is on disk
        kCannotRead,   // no regular file of that name could be read
        kCannotWrite,  // it could be read but not written (the file is as it was)
    };

    Files() = default;
    ~Files();
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    // Create or truncate for writing in text mode: every 0x0A written is stored as 0x0D 0x0A.
    // A name that is a symbolic link is refused, so the file made is always the one named.
    int create_text(const std::string& name);
    // Create or truncate for writing, bytes stored as given (the same refusals).
    int create_binary(const std::string& name);
    // Open an existing file read-only, without translation.
    int open_read(const std::string& name);
    // 1 when a byte was read, 0 at the end, -1 on error.
    int read_byte(int h, std::uint8_t* b);
    int read(int h, void* buf, int n);  // bytes read, 0 at the end, -1 on error
    // Bytes accepted, or -1 on error (an error seen while flushing earlier data counts too).
    // Once a write to a file has failed, nothing more is written to it: the file keeps
    // what it had, and every byte given after that is counted as lost.
    int write(int h, const void* buf, int n);
    // Moves the read position to `offset` from the start; the position reached, or -1.
    long seek(int h, long offset);
    int flush(int h);
    int close(int h);  // 0, or -1 when the handle was bad or data could not be written
    static int remove(const std::string& name);

    // Sets `bits` in the bytes at `offsets` of an existing regular file, in place: reads
    // them, writes back only those that change, each on its own, and syncs the file. The
    // file is never truncated, created or renamed, so its links, owner, mode and extended
    // attributes stay and no free space is needed. Offsets past the end are left alone.
    static Patch patch_or(const std::string& name, const std::vector<long>& offsets,
                          std::uint8_t bits);

    int fd(int h) const;     // the POSIX descriptor behind a handle, or -1
    int open_count() const;  // handles in use
    void flush_all();        // writes out every buffer (before the machine sleeps, at exit)
    void close_all();
    // Every written file that lost bytes since the program started, in the order the
    // losses began; a name written more than once has one entry.
    const std::vector<Loss>& losses() const { return losses_; }

  private:
    struct File {
        bool used = false;
        int fd = -1;
        bool text = false;
        bool failed = false;
        std::string name;
        std::vector<std::uint8_t> out;  // pending writes
        std::vector<std::uint8_t> in;   // read-ahead
        std::size_t in_pos = 0;
    };
    int create(const std::string& name, bool text);
    int add(int fd, bool text, const std::string& name);
    File* get(int h);
    bool drain(File& f);
    void lose(File& f, std::size_t bytes, int error);

    std::array<File, kHandles> table_{};
    std::vector<Loss> losses_;
};

}  // namespace plat
