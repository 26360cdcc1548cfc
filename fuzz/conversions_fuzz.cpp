// The text conversions at the engine border. Every host string survives
// latin1_to_utf8 then utf8_to_latin1. On arbitrary bytes utf8_to_latin1
// agrees with a plain byte-at-a-time decoder, writes no more bytes than it
// read, and stays inside its input: the buffers below end exactly where the
// data does, so AddressSanitizer catches a read or write past either end.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "util/text.h"

namespace {

// The decoding rules, one character at a time: a lead byte's payload bits,
// then as many continuation bytes as it announces and as are there;
// values above 0xFF become "?".
std::string reference_utf8_to_latin1(std::string_view in) {
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        unsigned char b = static_cast<unsigned char>(in[i++]);
        uint32_t value = b;
        int more = 0;
        if (b >= 0x80) {
            if ((b & 0xE0) == 0xC0) value = b & 0x1F, more = 1;
            else if ((b & 0xF0) == 0xE0) value = b & 0x0F, more = 2;
            else if ((b & 0xF8) == 0xF0) value = b & 0x07, more = 3;
        }
        for (; more > 0 && i < in.size() && (static_cast<unsigned char>(in[i]) & 0xC0) == 0x80; --more)
            value = (value << 6) | (static_cast<unsigned char>(in[i++]) & 0x3F);
        out += value > 0xFF ? '?' : char(value);
    }
    return out;
}

// True when `s` is well-formed UTF-8 made of U+0000-U+00FF only.
bool utf8_of_host_characters(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) continue;
        if ((b != 0xC2 && b != 0xC3) || i + 1 >= s.size()) return false;
        if ((static_cast<unsigned char>(s[++i]) & 0xC0) != 0x80) return false;
    }
    return true;
}

// A heap copy of `bytes` placed so that it ends exactly at the end of the allocation.
struct Exact {
    std::unique_ptr<char[]> block;
    std::string_view view;
    Exact(std::string_view bytes, size_t offset) : block(new char[offset + bytes.size() + 1]) {
        char* at = block.get() + offset + 1;
        if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
        view = std::string_view(at, bytes.size());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte places the input at an odd address now and then, for the
    // word-at-a-time paths.
    const size_t offset = data[0] & 7;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    Exact input(bytes, offset);

    // Host string to engine text and back.
    const size_t need = latin1_to_utf8_size(input.view);
    std::unique_ptr<char[]> utf8(new char[need ? need : 1]);
    FUZZ_CHECK(latin1_to_utf8(input.view, utf8.get()) == need, "latin1_to_utf8 wrote another length than it asked for");
    const std::string_view text(utf8.get(), need);
    FUZZ_CHECK(utf8_of_host_characters(text), "latin1_to_utf8 wrote something other than U+0000-U+00FF");
    Exact text_exact(text, offset);
    std::unique_ptr<char[]> back(new char[need ? need : 1]);
    const size_t back_len = utf8_to_latin1(text_exact.view, back.get());
    FUZZ_CHECK(std::string_view(back.get(), back_len) == bytes, "host string changed by the round trip");
    FUZZ_CHECK(latin1_to_utf8(bytes) == text, "owning latin1_to_utf8 differs");

    // Arbitrary bytes as engine text, written into a buffer of exactly the input's size.
    std::unique_ptr<char[]> out(new char[bytes.size() ? bytes.size() : 1]);
    const size_t n = utf8_to_latin1(input.view, out.get());
    FUZZ_CHECK(n <= bytes.size(), "utf8_to_latin1 wrote more bytes than it read");
    const std::string got(out.get(), n);
    FUZZ_CHECK(got == reference_utf8_to_latin1(bytes), "utf8_to_latin1 differs from the byte-at-a-time decoder");
    FUZZ_CHECK(utf8_to_latin1(bytes) == got, "owning utf8_to_latin1 differs");
    return 0;
}
