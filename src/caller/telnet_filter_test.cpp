/*
 * Checks the telnet input filter against a table of byte streams and their expected data, then
 * checks that cutting a stream into reads changes nothing. The table tests walk kCases with a
 * fresh TelnetFilter for each run, so no state leaks from one case into the next. The random test
 * has no expected answers: it compares one whole read with single-byte reads. The last test
 * follows the scanner's state from read to read.
 */
#include "caller/telnet_filter.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Built byte by byte, so a 0 in the list becomes a real NUL; a string literal converted to
// std::string would end there.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += char(b);
    return s;
}

// Gives two digits and a space per byte, so a failed comparison prints control and high bytes
// readably: CR LF becomes "0d 0a ".
std::string hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, since a plain char may be negative for 0xFF and the shift would then index before
    // the digits.
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

// In "CR CR LF" both CRs are data and only the LF right after the second goes; in "LF LF after CR"
// the first LF goes and the second stays.
const struct {
    const char* name;
    std::string in;
    std::string want;
} kCases[] = {
    {"plain", "Hello", "Hello"},
    {"WILL ECHO removed", bytes({0x48, 0x69, 0xFF, 0xFB, 0x01, 0x21}), "Hi!"},
    {"WONT DO DONT removed", bytes({'a', 0xFF, 0xFC, 0x03, 'b', 0xFF, 0xFD, 0x18, 'c', 0xFF, 0xFE, 0x1F, 'd'}), "abcd"},
    {"escaped IAC", bytes({0xFF, 0xFF}), bytes({0xFF})},
    {"two escaped IACs", bytes({0xFF, 0xFF, 0xFF, 0xFF}), bytes({0xFF, 0xFF})},
    {"option byte IAC is not data", bytes({0xFF, 0xFD, 0xFF, 'x'}), "x"},
    {"subnegotiation removed",
     bytes({0xFF, 0xFA, 0x18, 0x00, 'x', 't', 'e', 'r', 'm', 0xFF, 0xF0, 'z'}), "z"},
    {"escaped IAC inside subnegotiation", bytes({0xFF, 0xFA, 0x18, 0xFF, 0xFF, 'q', 0xFF, 0xF0, 'z'}), "z"},
    {"subnegotiation only", bytes({0xFF, 0xFA, 0x1F, 0x00, 0x50, 0x00, 0x18, 0xFF, 0xF0}), ""},
    {"two-byte commands removed", bytes({'a', 0xFF, 0xF1, 'b', 0xFF, 0xF2, 0xFF, 0xF6, 'c', 0xFF, 0x00, 'd'}), "abcd"},
    {"SE outside subnegotiation", bytes({0xFF, 0xF0, 'a'}), "a"},
    {"CR LF", "a\r\nb", "a\rb"},
    {"CR NUL", bytes({'a', '\r', 0, 'b'}), "a\rb"},
    {"CR CR LF", "\r\r\n", "\r\r"},
    {"bare LF", "a\nb", "a\nb"},
    {"bare NUL", bytes({'a', 0, 'b'}), bytes({'a', 0, 'b'})},
    {"LF LF after CR", "\r\n\n", "\r\n"},
    {"command between CR and LF", bytes({'\r', 0xFF, 0xF1, '\n'}), "\r"},
    {"escaped IAC leaves after_cr alone", bytes({'\r', 0xFF, 0xFF, '\n'}), bytes({'\r', 0xFF})},
    {"high bytes pass", bytes({0x80, 0xB0, 0xFE, 0xF0}), bytes({0x80, 0xB0, 0xFE, 0xF0})},
};

}  // namespace

TEST(TelnetFilter, Table) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The one-argument overload would carry a pending CR or command from one case into the
        // next.
        TelnetFilter f;
        EXPECT_EQ(hex(c.want), hex(telnet_filter(f, c.in)));
    }
}

// A read may end anywhere: every split into two reads, and one byte per
// read, must give what one read of the whole gives.
TEST(TelnetFilter, SplitReadsGiveTheSameOutput) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The cuts at 0 and at size() make one of the two reads empty, which must not disturb the
        // state.
        for (size_t cut = 0; cut <= c.in.size(); ++cut) {
            SCOPED_TRACE(cut);
            TelnetFilter f;
            std::string got = telnet_filter(f, c.in.substr(0, cut));
            got += telnet_filter(f, c.in.substr(cut));
            EXPECT_EQ(hex(c.want), hex(got));
        }
        TelnetFilter f;
        std::string got;
        for (char ch : c.in) got += telnet_filter(f, std::string(1, ch));
        EXPECT_EQ(hex(c.want), hex(got));
    }
}

TEST(TelnetFilter, ByteByByteEqualsAllAtOnceOnRandomStreams) {
    // Streams rich in the bytes that matter: IAC, the command bytes, CR, LF, NUL.
    const unsigned char alphabet[] = {0xFF, 0xFF, 0xFA, 0xFB, 0xFD, 0xF0, 0xF1, '\r', '\n', 0, 'a', 0x80};
    // The fixed seed gives the same streams in every run, so a failure can be repeated.
    std::mt19937 rng(4);
    for (int round = 0; round < 500; ++round) {
        std::string in;
        size_t len = rng() % 40;
        for (size_t i = 0; i < len; ++i) in += char(alphabet[rng() % sizeof alphabet]);
        TelnetFilter whole;
        std::string want = telnet_filter(whole, in);
        TelnetFilter split;
        std::string got;
        for (char ch : in) got += telnet_filter(split, std::string(1, ch));
        ASSERT_EQ(hex(want), hex(got)) << "input " << hex(in);
        // Equal output is not enough: a stream may end inside a command or right after a CR, and
        // the state left there decides what the next read yields.
        EXPECT_EQ(whole.state, split.state);
        EXPECT_EQ(whole.after_cr, split.after_cr);
    }
}

TEST(TelnetFilter, StateCarriesOver) {
    TelnetFilter f;
    EXPECT_EQ("a", telnet_filter(f, bytes({'a', 0xFF})));
    EXPECT_EQ(TelnetState::Command, f.state);
    EXPECT_EQ("", telnet_filter(f, bytes({0xFA, 0x18})));
    EXPECT_EQ(TelnetState::Subnegotiation, f.state);
    EXPECT_EQ("", telnet_filter(f, bytes({0xFF})));
    EXPECT_EQ(TelnetState::SubnegotiationIac, f.state);
    // 0xF0 completes the pair begun by the previous read's 0xFF and ends the subnegotiation, so
    // the CR after it is data again.
    EXPECT_EQ("\r", telnet_filter(f, bytes({0xF0, '\r'})));
    EXPECT_TRUE(f.after_cr);
    // The LF belongs to the CR that ended the previous read, so only the b comes out.
    EXPECT_EQ("b", telnet_filter(f, "\nb"));
    EXPECT_FALSE(f.after_cr);
}
