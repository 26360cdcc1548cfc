#pragma once
// The telnet command bytes and the one scanner that finds them in a stream:
// the host's input filter, the test BBS's translators and negotiation, and
// the door test harness's caller all read telnet through it. The scanner's
// state lives as long as the stream, so a command split between two reads
// is handled as if it had come in one piece. It never answers a negotiation.
#include <string>
#include <string_view>

// Telnet command bytes.
constexpr unsigned char kTelnetIac = 0xFF;
constexpr unsigned char kTelnetSb = 0xFA;
constexpr unsigned char kTelnetWill = 0xFB;
constexpr unsigned char kTelnetWont = 0xFC;
constexpr unsigned char kTelnetDo = 0xFD;
constexpr unsigned char kTelnetDont = 0xFE;
constexpr unsigned char kTelnetSe = 0xF0;

enum class TelnetState {
    Data,               // plain data
    Command,            // IAC seen
    Option,             // WILL, WONT, DO or DONT seen; the option byte follows
    Subnegotiation,     // inside IAC SB ... IAC SE
    SubnegotiationIac,  // IAC seen inside a subnegotiation
};

struct TelnetScanner {
    TelnetState state = TelnetState::Data;
    bool after_cr = false;  // the last data byte passed on was CR (kept under the Enter rule only)
};

// How a telnet stream's Enter reaches the reader: as sent, or with CR LF and
// CR NUL (the two forms telnet allows) read as a lone CR.
enum class TelnetEnter { AsSent, AsCr };

// What one byte is in the stream.
enum class TelnetByte {
    Data,       // a data byte; of IAC IAC, the second stands for the data byte 0xFF
    Iac,        // an IAC in data: the next byte tells what it starts
    Command,    // the byte after such an IAC that starts a command (IAC, then this byte)
    InCommand,  // a later byte of a command: an option code, or a subnegotiation up to its IAC SE
    Enter,      // the LF or NUL of CR LF or CR NUL, under TelnetEnter::AsCr
};

// What `b` is, given the bytes before it; advances `scanner`. An IAC IAC
// never touches `after_cr`, and a command between CR and LF keeps it.
TelnetByte telnet_scan(TelnetScanner& scanner, unsigned char b, TelnetEnter enter = TelnetEnter::AsSent);
// Appends the data bytes of `in` to `out`, commands removed; advances `scanner`.
void telnet_data(TelnetScanner& scanner, std::string_view in, std::string& out,
                 TelnetEnter enter = TelnetEnter::AsSent);
