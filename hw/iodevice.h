#pragma once
#include <cstdint>

namespace hw {

// Something that answers I/O port reads and writes. Ports are passed as absolute addresses.
class IoDevice {
  public:
    virtual ~IoDevice() = default;
    virtual std::uint8_t io_read(std::uint16_t port) = 0;
    virtual void io_write(std::uint16_t port, std::uint8_t value) = 0;
    // A count that moves whenever what a read of the device's ports gives may have changed
    // (what a program polling one of them waits for); 0 for a device that keeps none, of
    // which only the machine's version tells.
    virtual std::uint64_t changes() const { return 0; }
};

// What a person sees and hears of the machine: the screen and the speaker.
class Console;
class FrontEnd {
  public:
    virtual ~FrontEnd() = default;
    virtual void present(const Console& console) = 0;
    virtual void tone(int hz) { (void)hz; }  // 0 is silence
    virtual void bell() {}
};

}  // namespace hw
