#pragma once
// Where a wire trace's bytes go: a file, a device, or a FIFO whose readers come and go.
// The trace hands it whole blocks and never waits on it; the host's side makes one from
// the path the user named (host/trace_file.h on Linux).
#include <cstddef>
#include <cstdint>
#include <string>

#include "hw/time.h"

namespace hw {

class TraceSink {
  public:
    struct Written {
        std::size_t bytes = 0;  // of those given, what was taken now
        // The reader left as it was written to: what comes next is for a reader to come,
        // a stream of its own.
        bool reader_left = false;
        // Why the file takes no more (a full disk, a device gone), in a few words; empty
        // while the rest only waits for room.
        std::string failed;
    };

    virtual ~TraceSink() = default;
    // The path as the user named it, for messages.
    virtual const std::string& name() const = 0;
    // Looks at the file before a write. True when what is written next begins a stream of
    // its own (a FIFO's reader left, or came and went), which has to begin with a section
    // header.
    virtual bool new_stream() = 0;
    // Writes what the file takes now of `n` bytes, without waiting.
    virtual Written write(const std::uint8_t* data, std::size_t n) = 0;
    // What is written waits for a reader that has not come yet.
    virtual bool waiting_for_reader() const = 0;
    // After a failed write: a regular file ends at `size` bytes (so it keeps the blocks it
    // has whole); anything else is left as it is.
    virtual void cut(std::uint64_t size) = 0;
    // Waits up to `time` for the file to take more.
    virtual void wait_room(Micros time) = 0;
    virtual void close() = 0;
};

}  // namespace hw
