/*
 * Models an interrupt controller: rising inputs set request bits, acknowledge moves the winning
 * one into service, and an end-of-interrupt command clears it there. Whatever changes this state
 * ends in update, which recomputes the output from the request, mask and in-service bits and runs
 * the callbacks. A command write can also start initialization, during which data writes are taken
 * as its next steps instead of as the mask.
 */
#include "hw/pic.h"

namespace hw {

Pic::Pic(std::uint8_t vector_base, std::uint8_t initial_mask) {
    reset(vector_base, initial_mask);
}

void Pic::reset(std::uint8_t vector_base, std::uint8_t mask) {
    vector_base_ = vector_base;
    imr_ = mask;
    // lines_ is kept, so an input still high must fall and rise again before it requests.
    irr_ = isr_ = 0;
    read_isr_ = false;
    init_step_ = 0;
    update();
}

// Fixed priority: input 0 highest. A request is served only if no input of the same or
// higher priority is in service.
int Pic::best_request() const {
    std::uint8_t pending = irr_ & static_cast<std::uint8_t>(~imr_);
    for (int n = 0; n < 8; ++n) {
        // Testing service first makes an input block itself: with isr_ 0x04, pending 0x0A gives 1
        // but 0x08 gives -1.
        if (isr_ & (1u << n)) return -1;
        if (pending & (1u << n)) return n;
    }
    return -1;
}

void Pic::update() {
    bool out = best_request() >= 0;
    if (out != output_) {
        // Stored before the callback, so a handler that calls output() sees the new level.
        output_ = out;
        if (on_output) on_output(out);
    }
    if (on_change) on_change();
}

void Pic::set_line(int n, bool level) {
    std::uint8_t bit = static_cast<std::uint8_t>(1u << n);
    bool was = lines_ & bit;
    if (level == was) return;
    if (level) {
        lines_ |= bit;
        irr_ |= bit;  // edge-triggered: latched on the rising edge
    } else {
        lines_ &= static_cast<std::uint8_t>(~bit);
    }
    update();
}

int Pic::acknowledge() {
    int n = best_request();
    // No bit enters isr_ here, unlike for a real request on input 7.
    if (n < 0) return 7;
    irr_ &= static_cast<std::uint8_t>(~(1u << n));
    isr_ |= static_cast<std::uint8_t>(1u << n);
    update();
    return n;
}

std::uint8_t Pic::read(int offset) {
    if (offset == kData) return imr_;
    return read_isr_ ? isr_ : irr_;
}

void Pic::write(int offset, std::uint8_t value) {
    if (offset == kCommand) {
        if (value & kIcw1) {
            init_step_ = 2;
            need_icw4_ = value & kIcw1NeedIcw4;
            single_ = value & kIcw1Single;
            imr_ = 0;
            isr_ = irr_ = 0;
            read_isr_ = false;
        } else if (value & kOcw3) {
            if ((value & 0x03) == kOcw3ReadIrr) read_isr_ = false;
            if ((value & 0x03) == kOcw3ReadIsr) read_isr_ = true;
        } else if (value & kOcw2Eoi) {
            if (value & kOcw2Specific) {
                isr_ &= static_cast<std::uint8_t>(~(1u << (value & 7)));
            } else {
                // Clears only the lowest-numbered bit in service: 0x24 becomes 0x20.
                for (int n = 0; n < 8; ++n) {
                    if (isr_ & (1u << n)) {
                        isr_ &= static_cast<std::uint8_t>(~(1u << n));
                        break;
                    }
                }
            }
        }
        update();
        return;
    }
    switch (init_step_) {
        case 2:
            vector_base_ = value & 0xF8;
            // Single mode skips step 3; if ICW4 is not needed either, the next data write sets the
            // mask.
            init_step_ = single_ ? (need_icw4_ ? 4 : 0) : 3;
            break;
        case 3:
            init_step_ = need_icw4_ ? 4 : 0;
            break;
        case 4:
            init_step_ = 0;
            break;
        default:
            imr_ = value;
    }
    update();
}

}  // namespace hw
