#include "hw/uart.h"

#include <cmath>

#include "hw/machine.h"

namespace hw {

namespace {

constexpr std::uint8_t kLineErrors = Uart::kOe | Uart::kPe | Uart::kFe | Uart::kBi;
constexpr int kTimeoutCharacters = 4;

// Uart::Fifo holds up to 64 characters in place: enough for every chip.
static_assert([] {
    for (const UartChip& c : kUartChips)
        if (c.fifo_depth > 64 || c.long_fifo_depth > 64) return false;
    return true;
}());

Micros round_us(double t) {
    return static_cast<Micros>(std::llround(t));
}

}  // namespace

std::uint8_t line_control_of(const LineFormat& f) {
    using R = UartRegs;
    std::uint8_t parity = f.parity == 'O'   ? R::kLcrParity
                          : f.parity == 'E' ? R::kLcrParity | R::kLcrEven
                          : f.parity == 'M' ? R::kLcrParity | R::kLcrStick
                          : f.parity == 'S' ? R::kLcrParity | R::kLcrStick | R::kLcrEven
                                            : 0;
    return static_cast<std::uint8_t>(((f.data_bits - 5) & R::kLcrWordLength) |
                                     (f.stop_halves > 2 ? R::kLcrStopBits : 0) | parity);
}

LineFormat line_format_of(std::uint16_t divisor, std::uint8_t lcr) {
    using R = UartRegs;
    LineFormat f;
    f.divisor = divisor;
    f.data_bits = 5 + (lcr & R::kLcrWordLength);
    if (!(lcr & R::kLcrParity)) {
        f.parity = 'N';
    } else if (lcr & R::kLcrStick) {
        f.parity = (lcr & R::kLcrEven) ? 'S' : 'M';
    } else {
        f.parity = (lcr & R::kLcrEven) ? 'E' : 'O';
    }
    f.stop_halves = !(lcr & R::kLcrStopBits) ? 2 : (f.data_bits == 5 ? 3 : 4);
    return f;
}

Uart::Uart(Machine& m, std::uint16_t base, const UartChip& chip) : m_(m), base_(base), chip_(chip) {
    m_.map_io(base_, 8, this);
    pin_format_ = settled_format_ = format();
    frame_ = pin_format_.frame_bits_x2() * 1e6 / (2 * pin_format_.bit_rate());
    frame_us_ = pin_format_.frame_us();
    timeout_delay_ = round_us(kTimeoutCharacters * frame_);
}

Uart::~Uart() {
    for (Scheduler::Id id : {timeout_event_, tx_event_, wire_event_, break_event_})
        if (id) m_.scheduler().cancel(id);
    m_.unmap_io(base_, 8);
}

// ---------------------------------------------------------------- bus side

// Every use of the chip first takes in the received bytes whose frames have ended, and
// afterwards sets the receiver's events for what it now holds and what is arriving.
std::uint8_t Uart::read(int offset) {
    catch_up_rx();
    std::uint8_t v = read_register(offset);
    reschedule_rx();
    return v;
}

std::uint8_t Uart::read_register(int offset) {
    switch (offset & 7) {
        case kRbrThr:
            return (lcr_ & kLcrDlab) ? dll_ : read_rbr();
        case kIer:
            return (lcr_ & kLcrDlab) ? dlm_ : ier_;
        case kIirFcr: {
            std::uint8_t v = iir_;
            // Reading the identification acknowledges a transmitter-empty interrupt.
            if ((iir_ & 0x0F) == kIirThre) {
                thre_pending_ = false;
                update_irq();
            }
            return v;
        }
        case kLcr:
            return lcr_;
        case kMcr:
            return mcr_;
        case kLsr:
            return read_lsr();
        case kMsr:
            return read_msr();
        default:
            return chip_.scratch ? scr_ : 0xFF;
    }
}

void Uart::write(int offset, std::uint8_t v) {
    catch_up_rx();
    write_register(offset, v);
    reschedule_rx();
}

void Uart::write_register(int offset, std::uint8_t v) {
    switch (offset & 7) {
        case kRbrThr:
            if (lcr_ & kLcrDlab) {
                if (dll_ == v) return;
                dll_ = v;
                format_changed();
            } else {
                write_thr(v);
            }
            return;
        case kIer:
            if (lcr_ & kLcrDlab) {
                if (dlm_ == v) return;
                dlm_ = v;
                format_changed();
            } else {
                write_ier(v);
            }
            return;
        case kIirFcr:
            write_fcr(v);
            return;
        case kLcr:
            write_lcr(v);
            return;
        case kMcr:
            write_mcr(v);
            return;
        case kScr:
            if (!chip_.scratch || scr_ == v) return;
            scr_ = v;
            touch();
            return;
        default:
            return;  // LSR and MSR are read-only here
    }
}

void Uart::touch() {
    ++changes_;
    m_.touch();
}

// The one place that decides what the chip is asking for: the identification register in
// datasheet priority and the interrupt output level.
void Uart::update_irq() {
    std::uint8_t id = kIirNone;
    bool rx_ready = fifo_on_ ? static_cast<int>(rx_.size()) >= trigger() : !rx_.empty();
    if ((ier_ & kIerLineStatus) && (lsr_errors_ & kLineErrors)) {
        id = kIirLineStatus;
    } else if ((ier_ & kIerRx) && rx_ready) {
        id = kIirRx;
    } else if ((ier_ & kIerRx) && timeout_pending_ && !rx_.empty()) {
        id = kIirTimeout;
    } else if ((ier_ & kIerThre) && thre_pending_) {
        id = kIirThre;
    } else if ((ier_ & kIerModemStatus) && msr_changes_) {
        id = kIirModemStatus;
    }
    if (fifo_on_) id |= kIirFifosOn;
    if (fifo_on_ && long_fifo_) id |= kIirLongFifo;
    bool out = !(id & kIirNone);
    if (id != iir_) {
        iir_ = id;
        touch();
    }
    if (out != irq_out_) {
        irq_out_ = out;
        touch();
        if (on_interrupt) on_interrupt(out);
    }
}

bool Uart::interrupt() const {
    return irq_out_;
}

bool Uart::out2_pin() const {
    return !loop() && (mcr_ & kOut2);
}

// ---------------------------------------------------------------- registers

void Uart::write_ier(std::uint8_t v) {
    v &= 0x0F;  // bits 7-4 are not implemented and read as 0
    if (v == ier_) return;
    // THRE is indicated again when its enable goes on with the holding register empty.
    if ((v & kIerThre) && !(ier_ & kIerThre) && tx_.empty()) thre_pending_ = true;
    ier_ = v;
    touch();
    update_irq();
}

void Uart::write_fcr(std::uint8_t v) {
    if (chip_.fifo_depth == 0) return;  // no FIFOs: the register does not exist
    rx_dirty_ = true;
    bool on = v & kFcrEnable;
    if (on != fifo_on_) {
        fifo_on_ = on;
        fifo_err_ = false;
        clear_rx();
        clear_tx();
        touch();
    }
    // With the enable bit clear the other bits are not taken. The FIFOs keep what they
    // hold when the long mode comes or goes; a FIFO holding more than the short depth
    // takes nothing more until it is below it.
    if (on) {
        if (v & kFcrClearRx) clear_rx();
        if (v & kFcrClearTx) clear_tx();
        bool long_fifo = long_fifo_;
        if (chip_.long_fifo_depth && (lcr_ & kLcrDlab)) long_fifo = v & kFcrLongFifo;
        int bits = (v & kFcrTrigger) >> 6;
        if (bits != trigger_bits_ || long_fifo != long_fifo_) {
            trigger_bits_ = bits;
            long_fifo_ = long_fifo;
            touch();
        }
    }
    update_irq();
}

void Uart::clear_rx() {
    if (rx_.empty() && !timeout_pending_) return;
    rx_.clear();
    rx_error_chars_ = 0;
    timeout_pending_ = false;
    timeout_armed_ = false;
    rx_dirty_ = true;
    touch();
}

void Uart::clear_tx() {
    if (tx_.empty()) return;
    tx_.clear();
    thre_pending_ = true;
    touch();
}

void Uart::write_lcr(std::uint8_t v) {
    if (v == lcr_) return;
    lcr_ = v;
    touch();
    format_changed();
    pins_changed();
    if ((lcr_ & kLcrBreak) && loop()) loop_break();
}

void Uart::write_mcr(std::uint8_t v) {
    v &= 0x1F;
    if (v == mcr_) return;
    mcr_ = v;
    rx_dirty_ = true;
    touch();
    pins_changed();
    modem_lines_changed();
    if ((lcr_ & kLcrBreak) && loop()) loop_break();
}

std::uint8_t Uart::read_lsr() {
    std::uint8_t v = lsr_errors_;
    if (!rx_.empty()) v |= kDr;
    if (tx_.empty()) v |= kThre;
    if (tx_.empty() && !tsr_busy_) v |= kTemt;
    if (fifo_on_ && fifo_err_) v |= kFifoErr;
    if (fifo_err_ && !rx_error_chars_) {
        fifo_err_ = false;
        touch();
    }
    if (lsr_errors_) {
        lsr_errors_ = 0;
        touch();
        update_irq();
    }
    return v;
}

std::uint8_t Uart::read_msr() {
    std::uint8_t v = static_cast<std::uint8_t>(lines_ | msr_changes_);
    if (msr_changes_) {
        msr_changes_ = 0;
        touch();
        update_irq();
    }
    return v;
}

std::uint8_t Uart::read_rbr() {
    if (rx_.empty()) return last_rbr_;  // no data ready: the last byte again, nothing taken
    last_rbr_ = rx_.front().byte;
    if (rx_.front().errors) --rx_error_chars_;
    rx_.pop_front();
    rx_dirty_ = true;
    timeout_pending_ = false;
    latch_top_errors();
    arm_timeout(m_.now());
    touch();
    update_irq();
    return last_rbr_;
}

void Uart::write_thr(std::uint8_t v) {
    if (static_cast<int>(tx_.size()) >= fifo_depth()) {
        if (!fifo_on_) tx_.back() = v;  // the holding register is overwritten
    } else {
        tx_.push_back(v);
    }
    thre_pending_ = false;
    touch();
    if (!tsr_busy_) start_tx(static_cast<double>(m_.now()));
    update_irq();
}

// ---------------------------------------------------------------- transmitter

std::uint8_t Uart::data_mask() const {
    return static_cast<std::uint8_t>(0xFF >> (3 - (lcr_ & 3)));
}

// The next byte of the holding register or FIFO moves into the shift register; its frame
// starts at `start` (the end of the one before when sending back to back).
void Uart::start_tx(double start) {
    if (tx_.empty()) return;
    std::uint8_t b = static_cast<std::uint8_t>(tx_.front() & data_mask());
    tx_.pop_front();
    if (tx_.empty()) thre_pending_ = true;
    tsr_busy_ = true;
    bool looped = loop();
    tx_end_ = start + frame_exact();
    if (!looped && endpoint_) {
        std::uint8_t on_wire = b;
        if (faults_.stuck_data_bit >= 0)
            on_wire &= static_cast<std::uint8_t>(~(1u << faults_.stuck_data_bit));
        endpoint_->tx_byte(on_wire, frame_us_);
        if (tap_) tap_->sent(*this, on_wire, round_us(tx_end_), frame_us_);
    }
    tx_event_ = m_.at(round_us(tx_end_), [this, b, looped] { tx_done(b, looped); });
}

void Uart::tx_done(std::uint8_t b, bool looped) {
    catch_up_rx();
    tx_event_ = 0;
    tsr_busy_ = false;
    if (looped) receive(b, 0, m_.now());
    if (!tx_.empty()) start_tx(tx_end_);
    touch();
    update_irq();
    reschedule_rx();
}

// ---------------------------------------------------------------- receiver

// A whole character has come in (from the connector or the internal loop); its stop bit
// ended at `at`, from when the time-out counts.
void Uart::receive(std::uint8_t b, std::uint8_t errors, Micros at) {
    rx_dirty_ = true;
    if (static_cast<int>(rx_.size()) >= fifo_depth()) {
        lsr_errors_ |= kOe;
        if (!fifo_on_) {
            rx_error_chars_ += (errors ? 1 : 0) - (rx_.back().errors ? 1 : 0);
            rx_.back() = RxChar{b, errors};  // the holding register is overwritten
            lsr_errors_ |= errors;
        }
    } else {
        rx_.push_back(RxChar{b, errors});
        if (errors) ++rx_error_chars_;
        if (rx_.size() == 1) latch_top_errors();
    }
    if (fifo_on_ && rx_error_chars_) fifo_err_ = true;
    // A pending time-out stays: only a read of the receive buffer clears it.
    arm_timeout(at);
    touch();
    update_irq();
}

// Parity, framing and break errors show in the line status when their character is the
// next one to be read.
void Uart::latch_top_errors() {
    if (!rx_.empty()) lsr_errors_ |= rx_.front().errors;
}

// The character time-out: data waiting in the FIFO, and for four character times nothing
// received and nothing read. Its event is set by reschedule_rx.
void Uart::arm_timeout(Micros from) {
    timeout_armed_ = fifo_on_ && !rx_.empty();
    timeout_at_ = from + timeout_delay_;
    rx_dirty_ = true;
}

void Uart::timeout_due() {
    timeout_event_ = 0;
    rx_dirty_ = true;
    catch_up_rx();
    if (timeout_armed_ && m_.now() >= timeout_at_ && !rx_.empty()) {
        timeout_armed_ = false;
        timeout_pending_ = true;
        update_irq();
    }
    reschedule_rx();
}

// Whether character `c`, arriving with `level` characters in the receiver, changes at once
// something a program could see or an endpoint waits for: data ready, an interrupt, an
// error or overrun, a trace record, room on a full wire queue.
// Other characters only join the FIFO; they are taken in lazily, and only the time-out
// they restart moves.
bool Uart::rx_needs_event(int level, const RxChar& c) const {
    return !fifo_on_ || loop() || tap_ || wire_full_ || c.errors || level == 0 ||
           level + 1 >= trigger() || level >= fifo_depth();
}

bool Uart::wire_byte(std::uint8_t b, std::uint8_t lsr_errors, int max_backlog) {
    catch_up_rx();
    if (loop() || wire_break_) return true;  // the receive input is not listened to
    if (wire_backlog() >= max_backlog) {
        wire_full_ = true;
        rx_dirty_ = true;
        reschedule_rx();
        return false;
    }
    if (faults_.stuck_data_bit >= 0)
        b &= static_cast<std::uint8_t>(~(1u << faults_.stuck_data_bit));
    if (wire_queue_.empty()) set_wire_end(static_cast<double>(m_.now()) + frame_);
    wire_queue_.push_back(RxChar{b, lsr_errors});
    rx_dirty_ = true;
    reschedule_rx();
    return true;
}

int Uart::wire_backlog() {
    catch_up_rx();
    return static_cast<int>(wire_queue_.size());
}

void Uart::set_wire_end(double end) {
    wire_end_ = end;
    wire_end_us_ = round_us(end);
}

// The character at the front of the wire queue has come in whole.
void Uart::wire_rx_front(Micros at) {
    RxChar c = wire_queue_.front();
    wire_queue_.pop_front();
    rx_dirty_ = true;
    const Micros end = wire_end_us_;
    if (!loop()) {
        auto b = static_cast<std::uint8_t>(c.byte & data_mask());
        bool lost = static_cast<int>(rx_.size()) >= fifo_depth();
        receive(b, c.errors, at);
        if (tap_) tap_->received(*this, b, c.errors, lost, end);
    }
    if (!wire_queue_.empty()) set_wire_end(wire_end_ + frame_);
    if (wire_full_) {
        wire_full_ = false;
        if (endpoint_) endpoint_->wire_room();
    }
}

// Takes in the characters whose stop bits have ended by now and that need no event, up to
// the first that does (it waits for its event, as it would have in time order).
void Uart::catch_up_rx() {
    if (wire_queue_.empty() || wire_end_us_ > m_.now()) return;
    const Micros now = m_.now();
    while (!wire_queue_.empty()) {
        Micros end = wire_end_us_;
        if (end > now || rx_needs_event(static_cast<int>(rx_.size()), wire_queue_.front()) ||
            (timeout_armed_ && end >= timeout_at_))
            break;
        wire_rx_front(end);
    }
}

// The receiver's two events: the end of the first arriving character that needs one, and
// the time-out, counted past the characters that come in lazily before it.
void Uart::reschedule_rx() {
    // When nothing they depend on changed since they were last set, they stand.
    if (!rx_dirty_) return;
    rx_dirty_ = false;
    std::optional<Micros> wire_at;
    bool armed = timeout_armed_;
    Micros timeout_at = timeout_at_;
    int level = static_cast<int>(rx_.size());
    double end = wire_end_;
    for (std::size_t i = 0; i < wire_queue_.size(); ++i) {
        Micros at = wire_end_us_;
        if (i) {
            end += frame_;
            at = round_us(end);
        }
        if (rx_needs_event(level, wire_queue_[i]) || (armed && at >= timeout_at)) {
            wire_at = at;
            break;
        }
        ++level;
        armed = true;
        timeout_at = at + timeout_delay_;
    }
    // Each event stays as it is when its time is unchanged, and moves otherwise; the
    // time-out, which each byte of a stream puts off, is moved only when it comes sooner:
    // when its event finds it not yet due, it sets it again.
    auto rearm = [this](Scheduler::Id& ev, Micros& ev_at, std::optional<Micros> at, auto due,
                        bool keep_if_later) {
        if (ev && (!at || *at != ev_at) && !(keep_if_later && at && *at > ev_at)) {
            m_.scheduler().cancel(ev);
            ev = 0;
        }
        if (at && !ev) {
            ev_at = *at;
            ev = m_.at(*at, due);
        }
    };
    rearm(
        wire_event_, wire_event_at_, wire_at, [this] { wire_due(); }, false);
    std::optional<Micros> timeout;
    if (armed) timeout = timeout_at;
    rearm(
        timeout_event_, timeout_event_at_, timeout, [this] { timeout_due(); }, true);
}

void Uart::wire_due() {
    wire_event_ = 0;
    rx_dirty_ = true;
    catch_up_rx();
    if (!wire_queue_.empty() && wire_end_us_ <= m_.now()) wire_rx_front(m_.now());
    reschedule_rx();
}

// A break held for a character time is received as a 0x00 with the break indication.
void Uart::wire_break(bool on) {
    if (on == wire_break_) return;
    catch_up_rx();
    wire_break_ = on;
    if (break_event_) m_.scheduler().cancel(break_event_);
    break_event_ = 0;
    if (!on || loop()) return;
    break_event_ = m_.after(round_us(frame_exact()), [this] {
        break_event_ = 0;
        if (!wire_break_ || loop()) return;
        catch_up_rx();
        bool lost = static_cast<int>(rx_.size()) >= fifo_depth();
        receive(0x00, kBi, m_.now());
        if (tap_) tap_->received(*this, 0x00, kBi, lost, m_.now());
        reschedule_rx();
    });
}

void Uart::loop_break() {
    if (break_event_) return;
    break_event_ = m_.after(round_us(frame_exact()), [this] {
        break_event_ = 0;
        if (!(lcr_ & kLcrBreak) || !loop()) return;
        catch_up_rx();
        receive(0x00, kBi, m_.now());
        reschedule_rx();
    });
}

// ---------------------------------------------------------------- modem lines and pins

std::uint8_t Uart::modem_lines() const {
    if (loop()) {
        std::uint8_t v = 0;
        if (mcr_ & kRts) v |= kCts;
        if (mcr_ & kDtr) v |= kDsr;
        if (mcr_ & kOut1) v |= kRi;
        if (mcr_ & kOut2) v |= kDcd;
        return v;
    }
    return connector_inputs();
}

std::uint8_t Uart::connector_inputs() const {
    std::uint8_t v = wire_inputs_ & 0xF0;
    if (faults_.cts_dead) v &= static_cast<std::uint8_t>(~kCts);
    if (faults_.dsr_dead) v &= static_cast<std::uint8_t>(~kDsr);
    if (faults_.ri_dead) v &= static_cast<std::uint8_t>(~kRi);
    if (faults_.dcd_dead) v &= static_cast<std::uint8_t>(~kDcd);
    return v;
}

void Uart::modem_lines_changed() {
    std::uint8_t now = modem_lines();
    std::uint8_t diff = now ^ lines_;
    if (!diff) return;
    if (diff & kCts) msr_changes_ |= kDcts;
    if (diff & kDsr) msr_changes_ |= kDdsr;
    if ((diff & kRi) && !(now & kRi)) msr_changes_ |= kTeri;  // trailing edge only
    if (diff & kDcd) msr_changes_ |= kDdcd;
    lines_ = now;
    touch();
    update_irq();
}

void Uart::set_modem_inputs(std::uint8_t lines) {
    wire_inputs_ = lines & 0xF0;
    modem_lines_changed();
    tap_lines();
}

void Uart::tap_lines() {
    if (!tap_) return;
    std::uint8_t now = connector_inputs() | (dtr_pin() ? kDtr : 0) | (rts_pin() ? kRts : 0);
    if (now == tapped_lines_) return;
    tapped_lines_ = now;
    tap_->lines(*this);
}

bool Uart::dtr_pin() const {
    return !loop() && (mcr_ & kDtr) && !faults_.dtr_dead;
}
bool Uart::rts_pin() const {
    return !loop() && (mcr_ & kRts) && !faults_.rts_dead;
}

void Uart::pins_changed() {
    bool dtr = dtr_pin(), rts = rts_pin();
    if (dtr != pin_dtr_ || rts != pin_rts_) {
        pin_dtr_ = dtr;
        pin_rts_ = rts;
        if (endpoint_) endpoint_->modem_outputs(dtr, rts);
    }
    bool brk = !loop() && (lcr_ & kLcrBreak);
    if (brk != pin_break_) {
        pin_break_ = brk;
        if (endpoint_) endpoint_->break_state(brk);
        if (tap_) tap_->break_sent(*this, brk);
    }
    bool out2 = out2_pin();
    if (out2 != pin_out2_) {
        pin_out2_ = out2;
        if (on_out2) on_out2();
    }
    tap_lines();
}

void Uart::faults_changed() {
    pins_changed();
    modem_lines_changed();
}

LineFormat Uart::format() const {
    return line_format_of(static_cast<std::uint16_t>(dll_ | (dlm_ << 8)), lcr_);
}

void Uart::format_changed() {
    LineFormat f = format();
    if (f != pin_format_) {
        pin_format_ = f;
        frame_ = f.frame_bits_x2() * 1e6 / (2 * f.bit_rate());
        frame_us_ = f.frame_us();
        timeout_delay_ = round_us(kTimeoutCharacters * frame_);
        rx_dirty_ = true;
        touch();
    }
    // The far end and the trace hear a format once it is settled: with DLAB set a program
    // is part-way through writing the divisor, and the word length in LCR meanwhile (often
    // 0: five bits) is none it means the line to have.
    if ((lcr_ & kLcrDlab) || f == settled_format_) return;
    settled_format_ = f;
    if (endpoint_) endpoint_->line_format(f);
    if (tap_) tap_->format(*this);
}

void Uart::set_tap(UartTap* t) {
    catch_up_rx();
    tap_ = t;
    rx_dirty_ = true;
    reschedule_rx();
}

void Uart::connect(Endpoint* ep) {
    endpoint_ = ep;
    if (!ep) return;
    ep->attach(*this);
    ep->line_format(settled_format_);
    ep->modem_outputs(pin_dtr_, pin_rts_);
    if (pin_break_) ep->break_state(true);
}

}  // namespace hw
