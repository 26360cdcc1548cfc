#pragma once
// What the fuzz targets share: a property check that stops the run with a
// message (libFuzzer then saves the input as a crash artifact), and a strict
// reader for the JSON the host writes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Stops with `what` when `cond` does not hold.
#define FUZZ_CHECK(cond, what)                                                             \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::fprintf(stderr, "property failed at %s:%d: %s\n", __FILE__, __LINE__, what); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

// The rest of the fuzzer's bytes as a peer might send them: in pieces of 0 to
// 64 bytes, whole, and a byte at a time, so a target can check that the
// splitting never changes what a stream reader makes of it. `first` goes in
// front of the first piece (a signature the reader looks for, say).
struct Pieces {
    std::vector<std::string> chunks;
    std::string stream;
    std::vector<std::string> bytes;
};
inline Pieces take_pieces(FuzzedDataProvider& in, const std::string& first = "") {
    Pieces p;
    while (in.remaining_bytes() > 0) {
        const size_t len = in.ConsumeIntegralInRange<size_t>(0, 64);
        p.chunks.push_back(in.ConsumeBytesAsString(len));
        if (p.chunks.size() == 1) p.chunks[0] = first + p.chunks[0];
        p.stream += p.chunks.back();
    }
    for (char c : p.stream) p.bytes.emplace_back(1, c);
    return p;
}

// A strict reader over JSON text as the host writes it: no blanks between
// tokens, integers without fraction or exponent, strings with any of the
// standard escapes. Strings come back as host strings (one byte per character
// U+0000-U+00FF); any other character is a failure.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : s_(text) {}

    bool at_end() const { return i_ == s_.size(); }
    // Takes the byte `c`; false (nothing taken) when something else is next.
    bool take(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool take(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    // A JSON string as a host string.
    bool string(std::string& out) {
        out.clear();
        if (!take('"')) return false;
        while (i_ < s_.size()) {
            unsigned char c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;  // control characters must be escaped
            if (c != '\\') {
                if (c >= 0x80) return false;  // the host writes ASCII only
                out += char(c);
                continue;
            }
            if (i_ >= s_.size()) return false;
            char e = s_[i_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t v = 0;
                    for (int k = 0; k < 4; ++k) {
                        if (i_ >= s_.size()) return false;
                        char h = s_[i_++];
                        int d = h >= '0' && h <= '9' ? h - '0'
                              : h >= 'a' && h <= 'f' ? h - 'a' + 10
                              : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
                        if (d < 0) return false;
                        v = v * 16 + uint32_t(d);
                    }
                    if (v > 0xFF) return false;  // not a host character
                    out += char(v);
                    break;
                }
                default: return false;
            }
        }
        return false;  // no closing quote
    }

    // A JSON integer: -?(0|[1-9][0-9]*), within 64 bits.
    bool integer(int64_t& out) {
        size_t start = i_;
        bool negative = take('-');
        if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') return false;
        if (s_[i_] == '0' && i_ + 1 < s_.size() && s_[i_ + 1] >= '0' && s_[i_ + 1] <= '9') return false;
        uint64_t v = 0;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
            if (v > (uint64_t(1) << 62)) return false;
            v = v * 10 + uint64_t(s_[i_++] - '0');
        }
        if (i_ - start > 20) return false;
        out = negative ? -int64_t(v) : int64_t(v);
        return true;
    }

    bool boolean(bool& out) {
        if (take(std::string_view("true"))) return out = true, true;
        if (take(std::string_view("false"))) return out = false, true;
        return false;
    }

private:
    std::string_view s_;
    size_t i_ = 0;
};

// True when `s` is 7-bit ASCII without control bytes below 0x20.
inline bool plain_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7F) return false;
    return true;
}
