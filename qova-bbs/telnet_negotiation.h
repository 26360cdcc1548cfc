#pragma once
// The telnet option negotiation a BBS does before it starts a door: it offers
// to echo and to suppress go-ahead (character mode), asks for the window
// size, answers the client's own offers and requests, and takes the window
// size and terminal type the client reports. It works on bytes only; the
// server sends what `start` and `receive` return.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/telnet.h"

// Telnet commands and options beyond the filter's command bytes.
constexpr unsigned char kTelnetNop = 0xF1;
constexpr unsigned char kOptBinary = 0;
constexpr unsigned char kOptEcho = 1;
constexpr unsigned char kOptSga = 3;  // suppress go-ahead
constexpr unsigned char kOptTtype = 24;
constexpr unsigned char kOptNaws = 31;
constexpr unsigned char kTtypeIs = 0;
constexpr unsigned char kTtypeSend = 1;

class TelnetNegotiation {
public:
    TelnetNegotiation();
    // The opening offers to send at connect: WILL ECHO, WILL SGA, DO NAWS,
    // DO TERMINAL-TYPE.
    std::string start();
    // Takes bytes from the client; returns the replies to send (maybe none).
    std::string receive(std::string_view bytes);
    // True once every offer is answered and every report asked for has come.
    bool settled() const;

    int columns() const { return columns_; }          // 0 until the client reports it
    int rows() const { return rows_; }                // 0 until the client reports it
    const std::string& terminal() const { return terminal_; }  // "" until reported
    bool echo_on() const { return us_[kOptEcho] == Q::Yes; }
    size_t data_bytes() const { return data_bytes_; }  // typed bytes seen (not commands)

private:
    // Option states as RFC 1143 keeps them; this side never asks to turn an
    // option off, so the "want no" states never arise.
    enum class Q : unsigned char { No, Yes, WantYes };

    void on_verb(unsigned char verb, unsigned char opt, std::string& out);
    void on_him_enabled(unsigned char opt, std::string& out);
    void on_subnegotiation();
    void command(std::string& out, unsigned char verb, unsigned char opt);
    // Appends `bytes` to `out` unless the replies would pass their limit.
    void reply(std::string& out, std::string_view bytes);

    Q us_[256];   // options this side performs (ECHO, SGA)
    Q him_[256];  // options the client performs (NAWS, TTYPE)
    TelnetScanner in_;
    unsigned char verb_ = 0;
    std::string sb_;  // the current subnegotiation, its option first
    bool awaiting_naws_ = false;
    bool awaiting_ttype_ = false;
    int columns_ = 0;
    int rows_ = 0;
    std::string terminal_;
    size_t data_bytes_ = 0;
    size_t replies_sent_ = 0;
};
