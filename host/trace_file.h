#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "hw/trace.h"
#include "hw/trace_sink.h"

namespace host {

// The file of a trace (--trace FILE), opened non-blocking: a FIFO opens at once whether
// or not a reader is there, a device whether or not its line is up, and writing never
// holds the machine up. A FIFO that no reader is known to hold is held open both ways, so
// a reader's open never waits and what is written waits in the pipe for it; once the pipe
// is drained the reader is written to alone, so its leaving shows, and then the FIFO is
// held again with a fresh pipe for the next reader.
class TraceFile : public hw::TraceSink {
  public:
    // Nullptr (with errno set) when `path` cannot be opened.
    static std::unique_ptr<TraceFile> open(const std::string& path);
    TraceFile(std::string path, int fd, bool fifo, bool regular);
    ~TraceFile() override;
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    const std::string& name() const override { return path_; }
    bool new_stream() override;
    Written write(const std::uint8_t* data, std::size_t n) override;
    bool waiting_for_reader() const override { return holding_; }
    void cut(std::uint64_t size) override;
    void wait_room(hw::Micros time) override;
    void close() override;

    // The descriptor a FIFO's reader is written through, which shows an error the moment
    // the reader leaves (the next flush then readies the FIFO for the next reader before
    // anyone can take up the cut stream); -1 at other times.
    int reader_fd() const { return fifo_ && !holding_ ? fd_ : -1; }

  private:
    void hold_fifo();
    bool look_for_reader();

    std::string path_;
    int fd_;
    bool fifo_, regular_;
    bool holding_ = false;     // a FIFO held both ways while no reader is known to hold it
    std::size_t in_pipe_ = 0;  // what was written into it since
    std::string failed_;       // why it cannot go on (a FIFO that cannot be held again)
};

// Starts `trace` on the file at `path`, created or emptied when it is a regular one; the
// file lives as long as the trace. Nullptr (with errno set) when it cannot be opened.
TraceFile* open_trace_file(hw::WireTrace& trace, const std::string& path,
                           const hw::TraceSetup& setup = {});

}  // namespace host
