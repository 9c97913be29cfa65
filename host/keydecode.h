#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// Turns the bytes a terminal sends for keys into DOS key bytes: an extended key becomes 0
// and its scan code, Backspace 8, Enter 13, UTF-8 text its code page 437 byte. Known escape
// sequences sit in a trie; on a partial one the decoder holds the bytes and answers "need
// more" (pending). When no more bytes come within the Esc timeout, `timeout` takes what is
// held: a lone Esc is the Esc key, a broken sequence is dropped. Esc with a letter or digit
// is that key with Alt, as a PC keyboard gives it: 0 and the Alt scan code. Unknown
// sequences are dropped whole, so no byte ever stays stuck. The state survives any cut
// between feeds: a sequence or a UTF-8 character split across reads decodes whole.
class KeyDecoder {
  public:
    static constexpr int kEscTimeoutMs = 30;

    KeyDecoder();
    void feed(std::uint8_t b, std::vector<std::uint8_t>& out);
    void feed(const std::string& bytes, std::vector<std::uint8_t>& out) {
        for (char c : bytes) feed(static_cast<std::uint8_t>(c), out);
    }
    bool pending() const { return !held_.empty() || utf8_need_ > 0; }
    void timeout(std::vector<std::uint8_t>& out);

  private:
    struct Node {
        std::vector<std::pair<std::uint8_t, int>> next;
        int scan = -1;  // a whole sequence ends here
    };
    static constexpr int kUnknownCsi = -1;

    void add_sequence(const char* after_esc, std::uint8_t scan);
    int child(int node, std::uint8_t b) const;
    void plain(std::uint8_t b, std::vector<std::uint8_t>& out);
    void escape(std::uint8_t b, std::vector<std::uint8_t>& out);
    void reset_escape() {
        held_.clear();
        node_ = 0;
    }

    std::vector<Node> trie_;
    std::string held_;  // the escape sequence so far, Esc included
    int node_ = 0;      // where `held_` has got to in the trie, or kUnknownCsi
    char32_t utf8_cp_ = 0;
    int utf8_need_ = 0;  // continuation bytes still to come
};

}  // namespace host
