/*
 * Checks the rlogin handshake, the door name, the window report filter and the telnet output
 * against tables of bytes and expected results. Small builders make a request or a report, and the
 * tables of requests and streams are run once for each way of cutting the bytes into reads, with a
 * fresh object each time, so that no result may depend on where a read ends. The telnet output is
 * checked by reading it back with the BBS's own negotiation and scanner.
 */
#include "rlogin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "telnet_negotiation.h"
#include "util/telnet.h"

namespace {

using namespace std::string_literals;

// The `s` suffix keeps the zero byte in the literal; as a plain C string it would be empty and the
// request would lose its leading zero.
std::string request(const std::string& field1, const std::string& field2, const std::string& terminal) {
    return "\0"s + field1 + '\0' + field2 + '\0' + terminal + '\0';
}

// A window report: the magic, then rows, columns, x and y pixels.
std::string report(int rows, int columns, int x = 640, int y = 480) {
    std::string out = "\xFF\xFFss";
    // The order and the high byte first are those the filter expects; each value must fit 16 bits,
    // as higher bits are cut off.
    for (int v : {rows, columns, x, y}) {
        out += char(v >> 8);
        out += char(v & 0xFF);
    }
    return out;
}

// Every way of cutting `bytes` into reads worth trying: whole, a byte at a
// time, and in two at each point.
std::vector<std::vector<std::string>> splits(const std::string& bytes) {
    // The first entry is the whole, the second is filled with single bytes below. With the cuts in
    // two, a 12-byte report gives 1 + 1 + 11 = 13 ways.
    std::vector<std::vector<std::string>> out{{bytes}, {}};
    for (char c : bytes) out[1].emplace_back(1, c);
    for (size_t cut = 1; cut < bytes.size(); ++cut) out.push_back({bytes.substr(0, cut), bytes.substr(cut)});
    return out;
}

TEST(RloginHandshake, ReadsTheRequestHoweverItIsSplit) {
    // The row at the limits fills the terminal field exactly: "vt100/" is 6 bytes and 58 nines
    // make 64. Its speed, far too long for a number, comes back as the maximum, as does the one
    // with leading zeros.
    const struct {
        const char* name;
        std::string bytes;
        std::string field1, field2, terminal;
        long speed;
    } cases[] = {
        {"usual", request("alice", "alice", "ansi-bbs/38400"), "alice", "alice", "ansi-bbs", 38400},
        // Linking BBSes disagree on what goes where; both come back as sent.
        {"password first", request("s3cret", "Bob Smith", "xterm/9600"), "s3cret", "Bob Smith", "xterm", 9600},
        {"name first", request("Bob Smith", "s3cret", "xterm/9600"), "Bob Smith", "s3cret", "xterm", 9600},
        {"empty fields, no speed", request("", "", "ansi"), "", "", "ansi", 0},
        {"8-bit name", request("J\xF6rg \xFF", "j", "ansi/0"), "J\xF6rg \xFF", "j", "ansi", 0},
        {"door", request("a", "b", "xtrn=guess/115200"), "a", "b", "xtrn=guess", 115200},
        {"speed past the maximum", request("a", "b", "ansi/000099999999999999999"), "a", "b", "ansi",
         kRloginSpeedMax},
        {"fields at their limits", request(std::string(256, 'u'), std::string(256, '\x80'), "vt100/" + std::string(58, '9')),
         std::string(256, 'u'), std::string(256, '\x80'), "vt100", kRloginSpeedMax},
    };
    // The caller's first typing, which often comes in the same read.
    const std::string typed = "y\r\xFF\xFFss\0x"s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The typing is joined on before cutting, so the cuts fall inside the request, right at
        // its end and inside the typing. The typing holds the magic of a window report and a zero
        // byte, which the handshake must pass on untouched.
        for (const auto& reads : splits(c.bytes + typed)) {
            RloginHandshake h;
            for (const std::string& r : reads) h.feed(r);
            // An assertion, so that a refused request shows its reason and the fields are not
            // compared after it.
            ASSERT_EQ(RloginStatus::Done, h.status()) << h.reason();
            EXPECT_EQ(c.field1, h.request().field1);
            EXPECT_EQ(c.field2, h.request().field2);
            EXPECT_EQ(c.terminal, h.request().terminal);
            EXPECT_EQ(c.speed, h.request().speed);
            EXPECT_EQ(typed, h.take_rest());
        }
    }
}

TEST(RloginHandshake, KeepsLaterBytesAndHandsThemOverOnce) {
    RloginHandshake h;
    // The read ends in the middle of the terminal type, so there is nothing to hand over yet.
    EXPECT_EQ(RloginStatus::NeedMore, h.feed("\0a\0b\0ans"s));
    EXPECT_EQ("", h.take_rest());
    // The zero byte after "i" closes the request, and "one" behind it is already the caller's
    // typing.
    EXPECT_EQ(RloginStatus::Done, h.feed("i\0one"s));
    EXPECT_EQ(RloginStatus::Done, h.feed(" two"));
    EXPECT_EQ("one two", h.take_rest());
    EXPECT_EQ("", h.take_rest());
    // Handing the bytes over does not end the keeping: what comes later is collected afresh.
    h.feed("three");
    EXPECT_EQ("three", h.take_rest());
}

TEST(RloginHandshake, RefusesBadRequests) {
    // Each row has one fault, and its reason is compared word for word. In the row with
    // "xtrn=/9600" the speed is good and is split off first, which leaves "xtrn=" with no name. In
    // the row with "-1" the minus sign itself is refused, so no negative speed can arise.
    const struct {
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"alice\0alice\0ansi/9600\0"s, "the request does not start with a zero byte"},
        {"\r\n"s, "the request does not start with a zero byte"},
        // Too long is refused before any zero byte, so a client cannot make the server wait and hold more.
        {"\0"s + std::string(257, 'a'), "the first user name runs past 256 bytes"},
        {"\0a\0"s + std::string(300, 'b'), "the second user name runs past 256 bytes"},
        {"\0a\0b\0"s + std::string(65, 't'), "the terminal field runs past 64 bytes"},
        // Each user field goes on a line of its own in a dropfile.
        {"\0Bob\nSmith\0"s, "the first user name holds a control character (0x0A)"},
        {"\0a\0\x1b[2J\0"s, "the second user name holds a control character (0x1B)"},
        {"\0a\0b\x7f\0"s, "the second user name holds a control character (0x7F)"},
        {"\0a\0b\0ansi\t/9600\0"s, "the terminal field holds a control character (0x09)"},
        {"\0a\0b\0ansi/\0"s, "no speed after the terminal type"},
        {"\0a\0b\0ansi/96k\0"s, "the speed is not a number"},
        {"\0a\0b\0ansi/-1\0"s, "the speed is not a number"},
        {"\0a\0b\0ansi/9600/8N1\0"s, "the speed is not a number"},
        {"\0a\0b\0xtrn=/9600\0"s, "the terminal type asks for a door but names none"},
        {"\0a\0b\0xtrn=..\0"s, "the door name holds something other than letters, digits, - and _"},
        {"\0a\0b\0XTRN=two words\0"s, "the door name holds something other than letters, digits, - and _"},
        {"\0a\0b\0xtrn=caf\xE9\0"s, "the door name holds something other than letters, digits, - and _"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        for (const auto& reads : splits(c.bytes)) {
            RloginHandshake h;
            // The feeding goes on after the byte that causes the refusal, so this also shows that
            // later bytes do not replace the first reason.
            for (const std::string& r : reads) h.feed(r);
            EXPECT_EQ(RloginStatus::Refused, h.status());
            EXPECT_EQ(c.reason, h.reason());
            // Nothing after a refusal is taken as the caller's typing.
            EXPECT_EQ(RloginStatus::Refused, h.feed("more\0"s));
            EXPECT_EQ("", h.take_rest());
        }
    }
}

TEST(RloginDoor, TakesTheNameAfterXtrn) {
    // The prefix counts only at the very start and with its "=", and the name keeps its case. A
    // name with a bad character gives "" just as no door does; only the handshake tells the two
    // apart.
    const struct {
        const char* terminal;
        const char* door;
    } cases[] = {
        {"xtrn=guess", "guess"},
        {"XTRN=Guess-2_b", "Guess-2_b"},
        {"Xtrn=9", "9"},
        {"ansi-bbs", ""},
        {"xtrn", ""},
        {"xtrnguess", ""},
        {"ansi xtrn=guess", ""},
        {"xtrn=", ""},
        {"xtrn=a.b", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.terminal);
        EXPECT_EQ(c.door, rlogin_door(c.terminal));
    }
}

// What one run of the filter leaves behind: the data let through, the last window, and whether the
// change mark was set at the end.
struct Filtered {
    std::string data;
    RloginWindow window;
    bool changed;
};

// One filter takes all the reads, so bytes held at the end of one read carry over to the next.
Filtered filter(const std::vector<std::string>& reads) {
    RloginInput in;
    Filtered f;
    for (const std::string& r : reads) in.feed(r, f.data);
    f.window = in.window();
    f.changed = in.take_window_change();
    return f;
}

TEST(RloginInput, TakesWindowReportsOutOfTheData) {
    // Literals are broken after "\xFF" where an "a" or "b" follows, since those would be read as
    // more hex digits. Rows and columns of 0 stand for no finished report. In the false start
    // before a report, the fourth byte, FF, shows that FF FF s was data; those three come out and
    // that FF is held as the start of the real one.
    const struct {
        const char* name;
        std::string stream;
        std::string data;
        int rows, columns;
    } cases[] = {
        {"plain data", "hello\r\x80\xFE", "hello\r\x80\xFE", 0, 0},
        {"a report alone", report(24, 80), "", 24, 80},
        {"a report between keys", "ab" + report(25, 132) + "cd", "abcd", 25, 132},
        {"two in one read, the last counts", report(24, 80) + "x" + report(50, 160), "x", 50, 160},
        // 0xFF in the values is a value, not the start of another report.
        {"0xFF in the values", report(255, 0xFFFF, 0xFFFF, 0xFFFF) + "z", "z", 255, 0xFFFF},
        {"a lone 0xFF is data (CP437 nbsp)", "\xFF" "a\xFF" "b", "\xFF" "a\xFF" "b", 0, 0},
        {"false starts", "\xFF\xFFx \xFF\xFFsx \xFF\xFFS", "\xFF\xFFx \xFF\xFFsx \xFF\xFFS", 0, 0},
        // A false start can hide the start of a real report.
        {"0xFF before a report", "\xFF" + report(30, 90), "\xFF", 30, 90},
        {"a false start before a report", "\xFF\xFFs" + report(30, 90), "\xFF\xFFs", 30, 90},
        // What may yet start a report waits for the next read.
        {"a possible start at the end", "ab\xFF\xFFs", "ab", 0, 0},
        {"a report cut short at the end", "q" + report(30, 90).substr(0, 7), "q", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& reads : splits(c.stream)) {
            const Filtered f = filter(reads);
            EXPECT_EQ(c.data, f.data);
            EXPECT_EQ(c.rows, f.window.rows);
            EXPECT_EQ(c.columns, f.window.columns);
            // A new filter starts at 0 by 0 and the rows with a finished report have nonzero rows,
            // so the mark must be set in just those.
            EXPECT_EQ(c.rows != 0, f.changed);
        }
    }
}

TEST(RloginInput, MarksAChangeOnlyWhenTheSizeChanges) {
    RloginInput in;
    std::string data;
    // The first report counts as a change, because the size before it is 0 by 0.
    in.feed(report(24, 80), data);
    EXPECT_TRUE(in.take_window_change());
    EXPECT_FALSE(in.take_window_change());
    in.feed(report(24, 80, 800, 600), data);  // pixels alone do not count
    EXPECT_FALSE(in.take_window_change());
    // Eleven of the twelve bytes already hold the new columns, yet nothing may change until the
    // last pixel byte completes the report.
    in.feed(report(24, 81).substr(0, 11), data);
    EXPECT_FALSE(in.take_window_change());
    in.feed(report(24, 81).substr(11), data);
    EXPECT_TRUE(in.take_window_change());
    EXPECT_EQ(81, in.window().columns);
    EXPECT_EQ("", data);
}

// The door reads the size with the BBS's own negotiation, so that is what checks it.
TEST(RloginToTelnet, WindowSizeReadsBackThroughTheNegotiation) {
    // In the second row 255 columns are 00 FF, sent as 00 FF FF, and 256 rows are 01 00. The last
    // row is out of range on both sides: -1 is sent as 0 and 70000 as 65535, whose two FF bytes
    // are doubled to four.
    const struct {
        int columns, rows;
        std::string bytes;  // between IAC SB NAWS and IAC SE
        int read_columns, read_rows;
    } cases[] = {
        {80, 24, "\0\x50\0\x18"s, 80, 24},
        {255, 256, "\0\xFF\xFF\x01\0"s, 255, 256},
        {65535, 0xFF00, "\xFF\xFF\xFF\xFF\xFF\xFF\0"s, 65535, 0xFF00},
        {-1, 70000, "\0\0\xFF\xFF\xFF\xFF"s, 0, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        // The struct takes rows first while the table lists columns first, hence the swap.
        const std::string naws = telnet_naws({c.rows, c.columns});
        EXPECT_EQ("\xFF\xFA\x1F"s + c.bytes + "\xFF\xF0", naws);
        TelnetNegotiation door;
        door.start();
        door.receive("\xFF\xFB\x1F"s + naws);  // WILL NAWS, then the size
        EXPECT_EQ(c.read_columns, door.columns());
        EXPECT_EQ(c.read_rows, door.rows());
    }
}

TEST(RloginToTelnet, EveryEscapedByteReadsBackAsData) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    all += "\xFF\xFF\xFF";
    // Starting with text in the string shows that the escaped data is appended and what was there
    // stays.
    std::string escaped = "kept";
    telnet_escape(all, escaped);
    // 4 bytes of "kept", the 259 of `all`, and one more for each of its four 0xFF bytes: the one
    // from the loop and the three added.
    EXPECT_EQ(4 + all.size() + 4, escaped.size());
    EXPECT_EQ("kept", escaped.substr(0, 4));
    TelnetScanner scanner;
    std::string data;
    telnet_data(scanner, std::string_view(escaped).substr(4), data);
    EXPECT_EQ(all, data);
    // Back in the data state, the scanner is not left waiting for the second half of a pair.
    EXPECT_EQ(TelnetState::Data, scanner.state);
}

}  // namespace
