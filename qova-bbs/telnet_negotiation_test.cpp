#include "telnet_negotiation.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr unsigned char kOptTspeed = 32;
constexpr unsigned char kOptLinemode = 34;
constexpr unsigned char kOptNewEnviron = 39;

std::string cmd(unsigned char verb, unsigned char opt) { return {char(kTelnetIac), char(verb), char(opt)}; }
std::string will(unsigned char opt) { return cmd(kTelnetWill, opt); }
std::string wont(unsigned char opt) { return cmd(kTelnetWont, opt); }
std::string do_(unsigned char opt) { return cmd(kTelnetDo, opt); }
std::string dont(unsigned char opt) { return cmd(kTelnetDont, opt); }

std::string sb(unsigned char opt, const std::string& payload) {
    std::string out{char(kTelnetIac), char(kTelnetSb), char(opt)};
    for (char c : payload) {
        out += c;
        if (static_cast<unsigned char>(c) == kTelnetIac) out += c;  // 0xFF doubled inside
    }
    return out + char(kTelnetIac) + char(kTelnetSe);
}
std::string naws(int w, int h) { return sb(kOptNaws, {char(w >> 8), char(w & 255), char(h >> 8), char(h & 255)}); }
std::string ttype_is(const std::string& name) { return sb(kOptTtype, std::string(1, char(kTtypeIs)) + name); }

// Telnet bytes as words ("WILL 1 DO 31 SB 24 1 SE"), so a failing case shows what was sent.
std::string show(const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        const char* word = b == kTelnetIac ? "" : b == kTelnetWill ? "WILL" : b == kTelnetWont ? "WONT"
                         : b == kTelnetDo ? "DO" : b == kTelnetDont ? "DONT" : b == kTelnetSb ? "SB"
                         : b == kTelnetSe ? "SE" : nullptr;
        if (word && !*word) continue;
        if (!out.empty()) out += ' ';
        out += word ? word : std::to_string(b);
    }
    return out;
}

TEST(TelnetNegotiation, OffersCharacterModeAndAsksForTheWindowSizeAndTerminalType) {
    TelnetNegotiation t;
    EXPECT_EQ("WILL 1 WILL 3 DO 31 DO 24", show(t.start()));
    EXPECT_FALSE(t.settled());
}

// What common clients send, and what the BBS must answer.
TEST(TelnetNegotiation, AnswersCommonClients) {
    const struct {
        const char* name;
        std::string from_client;
        const char* replies;
        bool settled;
        int columns, rows;
        const char* terminal;
        bool echo;
    } cases[] = {
        // Answers only what it is asked (a plain telnet client on a port of its own).
        {"answering client", do_(kOptEcho) + do_(kOptSga) + will(kOptNaws) + naws(80, 25) + will(kOptTtype) +
             ttype_is("XTERM"),
         "SB 24 1 SE", true, 80, 25, "XTERM", true},
        {"no terminal type", do_(kOptEcho) + do_(kOptSga) + will(kOptNaws) + naws(80, 25) + wont(kOptTtype), "", true,
         80, 25, "", true},
        // Offers everything at connect, then answers (a terminal program in active mode).
        {"offering client",
         will(kOptNaws) + will(kOptTspeed) + will(kOptTtype) + will(kOptNewEnviron) + do_(kOptEcho) + will(kOptSga) +
             do_(kOptSga) + naws(132, 50) + ttype_is("XTERM-256COLOR"),
         "DONT 32 SB 24 1 SE DONT 39 DO 3", true, 132, 50, "XTERM-256COLOR", true},
        // The size can come before the terminal type is asked for.
        {"terminal type still awaited", will(kOptTtype) + do_(kOptEcho) + do_(kOptSga) + will(kOptNaws) + naws(80, 24),
         "SB 24 1 SE", false, 80, 24, "", true},
        {"size still awaited", do_(kOptEcho) + do_(kOptSga) + will(kOptNaws) + wont(kOptTtype), "", false, 0, 0, "", true},
        // A client that refuses every offer is settled too, and nothing is sent back.
        {"refusing client", dont(kOptEcho) + dont(kOptSga) + wont(kOptNaws) + wont(kOptTtype), "", true, 0, 0, "", false},
        // Requests outside character mode are refused; a client must not echo when we do.
        {"refused requests",
         do_(kOptEcho) + do_(kOptSga) + wont(kOptNaws) + wont(kOptTtype) + will(kOptLinemode) + do_(kOptLinemode) +
             will(kOptEcho) + do_(6),
         "DONT 34 WONT 34 DONT 1 WONT 6", true, 0, 0, "", true},
        // Binary both ways is fine: doors send 8-bit CP437.
        {"binary", do_(kOptEcho) + do_(kOptSga) + wont(kOptNaws) + wont(kOptTtype) + will(kOptBinary) + do_(kOptBinary),
         "DO 0 WILL 0", true, 0, 0, "", true},
        // Repeats of an agreed option get no answer (no negotiation loops);
        // turning one off afterwards is acknowledged.
        {"repeats and turn-offs",
         do_(kOptEcho) + do_(kOptEcho) + do_(kOptSga) + will(kOptNaws) + will(kOptNaws) + naws(80, 25) +
             wont(kOptTtype) + dont(kOptSga) + dont(kOptSga),
         "WONT 3", true, 80, 25, "", true},
        // 255 columns travel as IAC IAC inside the subnegotiation.
        {"escaped size", do_(kOptEcho) + do_(kOptSga) + will(kOptNaws) + naws(255, 256) + wont(kOptTtype), "", true, 255,
         256, "", true},
        // Terminal names keep visible ASCII only, at most 40 of it.
        {"odd terminal name",
         do_(kOptEcho) + do_(kOptSga) + wont(kOptNaws) + will(kOptTtype) + ttype_is("an\x01si " + std::string(60, 'x')),
         "SB 24 1 SE", true, 0, 0, "ansixxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TelnetNegotiation t;
        t.start();
        EXPECT_EQ(c.replies, show(t.receive(c.from_client)));
        EXPECT_EQ(c.settled, t.settled());
        EXPECT_EQ(c.columns, t.columns());
        EXPECT_EQ(c.rows, t.rows());
        EXPECT_EQ(c.terminal, t.terminal());
        EXPECT_EQ(c.echo, t.echo_on());

        // A byte at a time gives the same replies and the same outcome.
        TelnetNegotiation bytewise;
        bytewise.start();
        std::string replies;
        for (char b : c.from_client) replies += bytewise.receive(std::string(1, b));
        EXPECT_EQ(c.replies, show(replies));
        EXPECT_EQ(c.settled, bytewise.settled());
        EXPECT_EQ(c.terminal, bytewise.terminal());
        EXPECT_EQ(c.rows, bytewise.rows());
    }
}

TEST(TelnetNegotiation, CountsTypedBytesAndSkipsOtherCommands) {
    TelnetNegotiation t;
    t.start();
    std::string nop{char(kTelnetIac), char(kTelnetNop)};
    std::string escaped_ff{char(kTelnetIac), char(kTelnetIac)};
    EXPECT_EQ("", show(t.receive("ab" + nop + escaped_ff + sb(99, "whatever") + "\r" + std::string(1, '\0'))));
    EXPECT_EQ(5u, t.data_bytes());  // a, b, 0xFF, CR, NUL
    EXPECT_EQ(0, t.columns());
}

TEST(TelnetNegotiation, StopsAnsweringAClientThatNeverStops) {
    TelnetNegotiation t;
    t.start();
    std::string flood;
    for (int i = 0; i < 3000; ++i) flood += do_(99);
    size_t total = t.receive(flood).size();
    for (int i = 0; i < 10; ++i) total += t.receive(flood).size();
    EXPECT_GT(total, 1000u);
    EXPECT_LE(total, 4096u);
    EXPECT_EQ(0u, total % 3);  // whole commands only
}

}  // namespace
