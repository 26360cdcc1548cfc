#include "util/telnet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One letter per byte: d data, i held IAC, c a command's first byte after
// the IAC, n a later byte of a command, e an Enter byte dropped.
std::string kinds(std::string_view in, TelnetEnter enter) {
    TelnetScanner s;
    std::string out;
    for (char ch : in) {
        switch (telnet_scan(s, static_cast<unsigned char>(ch), enter)) {
        case TelnetByte::Data: out += 'd'; break;
        case TelnetByte::Iac: out += 'i'; break;
        case TelnetByte::Command: out += 'c'; break;
        case TelnetByte::InCommand: out += 'n'; break;
        case TelnetByte::Enter: out += 'e'; break;
        }
    }
    return out;
}

}  // namespace

// The test BBS copies commands through and translates only data, so each
// byte must be told apart, not just dropped.
TEST(TelnetScan, EachByteKind) {
    const struct {
        const char* name;
        std::string in;
        const char* as_sent;
        const char* as_cr;
    } cases[] = {
        {"escaped IAC", "\xFF\xFF", "id", "id"},
        {"option", "a\xFF\xFB\x01" "b", "dicnd", "dicnd"},
        {"option byte IAC", "\xFF\xFD\xFF" "x", "icnd", "icnd"},
        {"two-byte command", "\xFF\xF1" "a", "icd", "icd"},
        {"subnegotiation", "\xFF\xFA\x18\xFF\xFF\x01\xFF\xF0" "z", "icnnnnnnd", "icnnnnnnd"},
        {"CR LF, CR NUL", std::string("\r\n\r\0\n", 5), "ddddd", "deded"},
        {"command between CR and LF", "\r\xFF\xF1\n", "dicd", "dice"},
        {"escaped IAC keeps after_cr", "\r\xFF\xFF\n", "didd", "dide"},
        {"CR CR LF", "\r\r\n", "ddd", "dde"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.as_sent, kinds(c.in, TelnetEnter::AsSent));
        EXPECT_EQ(c.as_cr, kinds(c.in, TelnetEnter::AsCr));
    }
}

TEST(TelnetData, IacAtTheEndIsHeldForTheNextPiece) {
    TelnetScanner s;
    std::string out;
    telnet_data(s, "a\xFF", out);
    EXPECT_EQ(TelnetState::Command, s.state);
    telnet_data(s, "\xFF" "b\xFF", out);
    telnet_data(s, "\xFD\x01" "c", out);
    EXPECT_EQ("a\xFF" "bc", out);
    EXPECT_EQ(TelnetState::Data, s.state);
}
