#pragma once
// The telnet command bytes, shared by the host's input filter and the test
// BBS's option negotiation.

// Telnet command bytes.
constexpr unsigned char kTelnetIac = 0xFF;
constexpr unsigned char kTelnetSb = 0xFA;
constexpr unsigned char kTelnetWill = 0xFB;
constexpr unsigned char kTelnetWont = 0xFC;
constexpr unsigned char kTelnetDo = 0xFD;
constexpr unsigned char kTelnetDont = 0xFE;
constexpr unsigned char kTelnetSe = 0xF0;
