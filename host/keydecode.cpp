#include "host/keydecode.h"

#include "host/cp437.h"
#include "hw/keys.h"

namespace host {

namespace {

using namespace hw::keys;

constexpr std::size_t kMaxSequence = 32;

struct Sequence {
    const char* after_esc;
    std::uint8_t scan;
};

// What xterm-like terminals, the Linux console and rxvt send, in normal and in application
// cursor mode.
constexpr Sequence kSequences[] = {
    {"[A", kUp},    {"[B", kDown},  {"[C", kRight}, {"[D", kLeft}, {"OA", kUp},    {"OB", kDown},
    {"OC", kRight}, {"OD", kLeft},  {"[H", kHome},  {"OH", kHome}, {"[1~", kHome}, {"[7~", kHome},
    {"[F", kEnd},   {"OF", kEnd},   {"[4~", kEnd},  {"[8~", kEnd}, {"[2~", kIns},  {"[3~", kDel},
    {"[5~", kPgUp}, {"[6~", kPgDn}, {"OP", kF1},    {"OQ", kF2},   {"OR", kF3},    {"OS", kF4},
    {"[11~", kF1},  {"[12~", kF2},  {"[13~", kF3},  {"[14~", kF4}, {"[15~", kF5},  {"[[A", kF1},
    {"[[B", kF2},   {"[[C", kF3},   {"[[D", kF4},   {"[[E", kF5},
};

bool csi_parameter(std::uint8_t b) {
    return b >= 0x20 && b <= 0x3F;
}
bool csi_final(std::uint8_t b) {
    return b >= 0x40 && b <= 0x7E;
}

}  // namespace

KeyDecoder::KeyDecoder() : trie_(1) {
    for (const auto& s : kSequences) add_sequence(s.after_esc, s.scan);
}

void KeyDecoder::add_sequence(const char* after_esc, std::uint8_t scan) {
    int node = 0;
    for (const char* p = after_esc; *p; ++p) {
        auto b = static_cast<std::uint8_t>(*p);
        int next = child(node, b);
        if (next < 0) {
            next = static_cast<int>(trie_.size());
            trie_[node].next.emplace_back(b, next);
            trie_.emplace_back();
        }
        node = next;
    }
    trie_[node].scan = scan;
}

int KeyDecoder::child(int node, std::uint8_t b) const {
    for (const auto& [byte, to] : trie_[node].next)
        if (byte == b) return to;
    return -1;
}

void KeyDecoder::feed(std::uint8_t b, std::vector<std::uint8_t>& out) {
    if (!held_.empty()) {
        escape(b, out);
        return;
    }
    if (utf8_need_ > 0) {
        if ((b & 0xC0) == 0x80) {
            utf8_cp_ = (utf8_cp_ << 6) | (b & 0x3F);
            if (--utf8_need_ == 0 && utf8_cp_ >= 0x80) {
                if (auto ch = unicode_to_cp437_high(utf8_cp_)) out.push_back(*ch);
            }
            return;
        }
        utf8_need_ = 0;  // a broken character: drop it and take this byte afresh
    }
    plain(b, out);
}

void KeyDecoder::plain(std::uint8_t b, std::vector<std::uint8_t>& out) {
    if (b == kEsc) {
        held_.assign(1, static_cast<char>(b));
        node_ = 0;
    } else if (b >= 0x80) {
        if (b >= 0xC2 && b <= 0xDF) {
            utf8_need_ = 1;
            utf8_cp_ = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            utf8_need_ = 2;
            utf8_cp_ = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            utf8_need_ = 3;
            utf8_cp_ = b & 0x07;
        }
        // anything else cannot start a character: dropped
    } else if (b == 0x7F || b == 0x08) {
        out.push_back(kBackspace);
    } else if (b == '\r' || b == '\n') {
        out.push_back(kEnter);
    } else if (b == 0) {
        out.push_back(kExtended);
        out.push_back(kCtrlAt);
    } else {
        out.push_back(b);
    }
}

void KeyDecoder::escape(std::uint8_t b, std::vector<std::uint8_t>& out) {
    if (node_ != kUnknownCsi) {
        int next = child(node_, b);
        if (next >= 0) {
            held_ += static_cast<char>(b);
            node_ = next;
            if (trie_[next].scan >= 0) {
                out.push_back(kExtended);
                out.push_back(static_cast<std::uint8_t>(trie_[next].scan));
                reset_escape();
            }
            return;
        }
        if (held_.size() == 1) {
            reset_escape();
            // Esc and a letter or digit at once: what a terminal sends for Alt and the key.
            if (std::uint8_t scan = alt_scan(b)) {
                out.push_back(kExtended);
                out.push_back(scan);
                return;
            }
            // Esc followed by a byte that starts no sequence: the Esc key, then that byte.
            out.push_back(kEsc);
            feed(b, out);
            return;
        }
        if (held_[1] != '[') {
            // An unknown Esc O sequence: three bytes, or a broken one before a control byte.
            reset_escape();
            if (!csi_final(b)) feed(b, out);
            return;
        }
        node_ = kUnknownCsi;
    }
    // An unknown control sequence (a modified key, a report): skipped up to its final byte.
    if (csi_parameter(b)) {
        if (held_.size() < kMaxSequence) held_ += static_cast<char>(b);
        return;
    }
    reset_escape();
    if (!csi_final(b)) feed(b, out);
}

void KeyDecoder::timeout(std::vector<std::uint8_t>& out) {
    if (held_.size() == 1) out.push_back(kEsc);
    if (held_ == "\x1bO") {  // Alt-O (Alt-Shift-O): the start of no sequence after all
        out.push_back(kExtended);
        out.push_back(alt_scan('O'));
    }
    reset_escape();
    utf8_need_ = 0;
}

}  // namespace host
