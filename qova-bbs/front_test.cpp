/*
 * Drives a Front with plain byte strings and a made-up clock, so each step and time limit runs
 * without a socket or a real wait. Caller owns the configuration, the secret checks and the front,
 * and gathers what the caller would see in `shown`. The telnet tests go through negotiation, name
 * prompt and menu; the rlogin tests use two linked systems with different addresses, field orders
 * and door lists; the last ones cover the PROXY header and typed names.
 */
#include "front.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

#include "secret.h"

namespace {

// A client that answers every opening offer at once: 80x25, an xterm.
std::string answers(const char* terminal = "XTERM") {
    static const char opening[] = "\xFF\xFD\x01\xFF\xFD\x03\xFF\xFB\x1F\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0\xFF\xFB\x18";
    // The length is given because the bytes contain zeros, at which a plain C string would end;
    // the - 1 drops the literal's own terminator.
    std::string a(opening, sizeof opening - 1);
    a += std::string("\xFF\xFA\x18\x00", 4) + terminal + "\xFF\xF0";
    return a;
}

ServerConfig config(int doors) {
    ServerConfig c;
    c.listeners.push_back(Listener{});
    c.default_user = "Guest";
    for (int i = 0; i < doors; ++i) {
        DoorEntry d;
        d.name = "door" + std::to_string(i + 1);
        // Only the first door has a title, so the menu must show "Guess the Number" for it and
        // fall back to the name for the others.
        d.title = i == 0 ? "Guess the Number" : "";
        d.nodes = 2;
        c.doors.push_back(d);
    }
    return c;
}

sockaddr_storage address(const char* ip, int port = 40000) {
    sockaddr_storage a{};
    auto* in = reinterpret_cast<sockaddr_in*>(&a);
    in->sin_family = AF_INET;
    in->sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, ip, &in->sin_addr);
    return a;
}

// The order of the members matters: front keeps references to cfg and checks and is built with
// now, so all three have to exist before it. Each Caller has its own SecretChecks, so secrets
// tried in one case do not count in another.
struct Caller {
    ServerConfig cfg;
    SecretChecks checks;
    int64_t now = 1000;
    Front front;
    std::string shown;  // everything sent to the caller

    Caller(ServerConfig c, bool login, const char* ip = "127.0.0.1")
        : cfg(std::move(c)), front(cfg, with_login(login), address(ip), now, checks) {
        shown = front.start();
    }
    // Runs while front is being constructed, after the configuration has moved into cfg. The
    // listener returned is the one inside cfg, so the reference front keeps stays good as long as
    // the Caller does.
    const Listener& with_login(bool login) {
        cfg.listeners[0].login = login;
        return cfg.listeners[0];
    }
    Front::State type(const std::string& bytes) {
        std::string reply;
        Front::State s = front.receive(bytes, reply, now);
        shown += reply;
        return s;
    }
    // Sets the clock and lets the deadline act; nothing really waits. Later calls to type() use
    // the new time.
    Front::State wait_until(int64_t at) {
        now = at;
        std::string reply;
        Front::State s = front.on_deadline(reply, now);
        shown += reply;
        return s;
    }
};

TEST(Front, OneDoorWithoutLoginStartsOnceTheClientHasAnswered) {
    Caller r(config(1), false);
    // Nine bytes are only part of the answers, so the front must still wait, and the remaining
    // bytes must complete the negotiation begun in the first read.
    EXPECT_EQ(Front::State::More, r.type(answers().substr(0, 9)));
    EXPECT_EQ(Front::State::Ready, r.type(answers().substr(9)));
    const FrontResult& res = r.front.result();
    EXPECT_EQ(0, res.door);
    EXPECT_EQ("Guest", res.user);
    EXPECT_EQ("XTERM", res.terminal);
    EXPECT_EQ(80, res.columns);
    EXPECT_EQ(25, res.rows);
    EXPECT_TRUE(res.negotiated);

    // a client that speaks no telnet gets the door when the wait is over
    Caller silent(config(1), false);
    EXPECT_EQ(Front::State::More, silent.type("hello"));
    // One millisecond before the deadline nothing may happen; at the deadline itself the call goes
    // on.
    EXPECT_EQ(Front::State::More, silent.wait_until(silent.front.deadline() - 1));
    EXPECT_EQ(Front::State::Ready, silent.wait_until(silent.front.deadline()));
    EXPECT_FALSE(silent.front.result().negotiated);
}

TEST(Front, LoginTakesTheTypedNameWithBackspacesAndTimesOut) {
    Caller r(config(1), true);
    EXPECT_EQ(Front::State::More, r.type(answers()));
    EXPECT_NE(std::string::npos, r.shown.find("What is your name? "));
    // The CR LF in front is an empty line and is skipped. Then the 0x7F takes back the first "o"
    // and another is typed, which leaves "  Jo" waiting for the next read.
    EXPECT_EQ(Front::State::More, r.type("\r\n  Jo\x7Fo"));
    EXPECT_EQ(Front::State::Ready, r.type("ann Smith \r\n"));
    // The spaces around the name are cut off, while the one inside it stays.
    EXPECT_EQ("Joann Smith", r.front.result().user);
    EXPECT_NE(std::string::npos, r.shown.find("Jo\b \boann Smith \r\n"));

    Caller quiet(config(1), true);
    quiet.type(answers());
    // The clock did not move while the answers were typed, so the prompt's limit is counted from
    // this same now.
    EXPECT_EQ(Front::State::Refused, quiet.wait_until(quiet.now + kPromptMs));
    EXPECT_EQ("gave no name", quiet.front.reason());
    EXPECT_NE(std::string::npos, quiet.front.farewell().find("No name given."));
}

TEST(Front, TheDoorMenuTakesANumberAndSaysSoWhenTheDoorIsFull) {
    Caller r(config(3), false);
    EXPECT_EQ(Front::State::More, r.type(answers()));
    EXPECT_NE(std::string::npos, r.shown.find("   1. Guess the Number\r\n   2. door2\r\n   3. door3\r\n"));
    EXPECT_NE(std::string::npos, r.shown.find("Which door (1-3, Q to quit)? "));
    // Each takes another way out: 0 is below the range, 4 above it, x is no digit, and the long
    // number has to stop before it overflows.
    for (const char* wrong : {"0\r", "4\r", "x\r", "12345678901234567890\r"}) {
        r.shown.clear();
        EXPECT_EQ(Front::State::More, r.type(wrong)) << wrong;
        EXPECT_NE(std::string::npos, r.shown.find("Which door")) << "the menu again after " << wrong;
    }
    EXPECT_EQ(Front::State::Ready, r.type("2\r\n"));
    // The result is an index into the doors, so menu number 2 gives 1.
    EXPECT_EQ(1, r.front.result().door);

    std::string reply;
    // This call goes to the front directly and not through type(), so its text lands in `reply`
    // and not in `shown`.
    EXPECT_EQ(Front::State::More, r.front.door_busy(reply, r.now));
    EXPECT_NE(std::string::npos, reply.find("Sorry, all 2 nodes of door2 are busy."));
    EXPECT_NE(std::string::npos, reply.find("Which door"));
    EXPECT_EQ(Front::State::Refused, r.type("q\r"));
    EXPECT_EQ("left at the door menu", r.front.reason());
}

TEST(Front, AUtf8TerminalGetsItsEchoAndMenuInUtf8) {
    ServerConfig cfg = config(2);
    cfg.doors[1].title = "R\x82sum\x82";  // CP437 e-acute
    Caller r(std::move(cfg), true);
    r.type(answers("XTERM-256COLOR"));
    ASSERT_TRUE(r.front.result().utf8);
    r.type("Jos\xC3\xA9\r");
    // The two UTF-8 bytes C3 A9 become the single CP437 byte 82, the same one the title above
    // uses.
    EXPECT_EQ("Jos\x82", r.front.result().user) << "kept in CP437 for the dropfile";
    EXPECT_NE(std::string::npos, r.shown.find("Jos\xC3\xA9\r\n")) << "echoed as typed";
    EXPECT_NE(std::string::npos, r.shown.find("2. R\xC3\xA9sum\xC3\xA9")) << "the menu in UTF-8";
}

// A door server with two doors and two linked systems, one of each field order.
ServerConfig linked() {
    // config(3) gives three doors. East has no door list and so may use them all; West is held to
    // door2 and door3 and sends its secret in the first field.
    ServerConfig c = config(3);
    c.listeners[0].protocol = ListenProtocol::Rlogin;
    // Static, so the hashes are made once however many tests ask for this configuration.
    static const std::string east = hash_secret("east secret"), west = hash_secret("west secret");
    LinkedSystem e;
    e.name = "East BBS";
    e.tag = "EAST";
    e.addresses = {"127.0.0.0/8"};
    e.secret_hash = east;
    LinkedSystem w;
    w.name = "West BBS";
    w.tag = "WEST";
    w.addresses = {"192.0.2.7", "::1"};
    w.secret_hash = west;
    w.order = FieldOrder::PasswordFirst;
    w.doors = {"door2", "door3"};
    c.systems = {e, w};
    return c;
}

// A zero byte, then three fields that each end in one. The zeros are added as single characters
// because a string literal would stop at them.
std::string request(const std::string& a, const std::string& b, const std::string& terminal) {
    return std::string(1, '\0') + a + '\0' + b + '\0' + terminal + '\0';
}

TEST(Front, AnRloginRequestNamesTheCallerTheirSystemAndTheDoor) {
    const struct {
        const char* name;
        const char* ip;
        std::string bytes;
        Front::State state;
        // For a Ready case this is the expected user, otherwise the start of the reason for the
        // log.
        const char* user_or_reason;
        int door;
    } cases[] = {
        {"name first, door by name", "127.0.0.1", request("John", "east secret", "xtrn=DOOR2/38400") + "keys",
         Front::State::Ready, "John@EAST", 1},
        {"password first", "192.0.2.7", request("west secret", "John", "xtrn=door3/9600"), Front::State::Ready,
         "John@WEST", 2},
        {"wrong secret", "127.0.0.1", request("John", "west secret", "xtrn=door1/9600"), Front::State::Refused,
         "sent a secret no linked system at its address has", -1},
        {"unknown address", "198.51.100.1", request("John", "east secret", "xtrn=door1/9600"), Front::State::Refused,
         "is at no linked system's address", -1},
        {"a door the system may not use", "192.0.2.7", request("west secret", "John", "xtrn=door1/9600"),
         Front::State::Refused, "from West BBS asked for door1, which it may not use", -1},
        {"no such door", "127.0.0.1", request("John", "east secret", "xtrn=chess/9600"), Front::State::Refused,
         "from East BBS asked for an unknown door chess", -1},
        {"no caller name", "127.0.0.1", request("", "east secret", "xtrn=door1/9600"), Front::State::Refused,
         "from East BBS named no caller", -1},
        {"no request", "127.0.0.1", "hello\r\n", Front::State::Refused, "sent a bad rlogin request", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Caller r(linked(), false, c.ip);
        EXPECT_EQ("", r.shown) << "an rlogin server says nothing before the request";
        EXPECT_EQ(c.state, r.type(c.bytes));
        if (c.state == Front::State::Ready) {
            EXPECT_EQ(std::string(1, '\0'), r.shown) << "the answer: one zero byte";
            EXPECT_EQ(c.user_or_reason, r.front.result().user);
            EXPECT_EQ(c.door, r.front.result().door);
            EXPECT_TRUE(r.front.take_window_request());
        } else {
            // Position 0 means the reason begins with the expected text; details from the request
            // parser may follow it.
            EXPECT_EQ(0u, r.front.reason().find(c.user_or_reason)) << r.front.reason();
        }
    }
    Caller keys(linked(), false);
    keys.type(request("John", "east secret", "xtrn=door2/38400") + "keys");
    EXPECT_EQ("keys", keys.front.result().typed_ahead) << "typing sent with the request reaches the door";
    EXPECT_EQ(38400, keys.front.result().speed);
}

TEST(Front, AnRloginCallerWithoutADoorChoosesFromTheDoorsTheirSystemMayUse) {
    Caller r(linked(), false, "192.0.2.7");
    // "ansi-bbs" names no door, so the same field that could have picked one leads to the menu
    // here.
    EXPECT_EQ(Front::State::More, r.type(request("west secret", "Ann", "ansi-bbs/38400")));
    EXPECT_NE(std::string::npos, r.shown.find("   1. door2\r\n   2. door3\r\n"));
    EXPECT_EQ(std::string::npos, r.shown.find("Guess")) << "door1 is not West's";
    // a window report typed in the middle of the answer is no key
    std::string window = "\xFF\xFFss" + std::string("\x00\x19\x00\x50\x00\x00\x00\x00", 8);
    EXPECT_EQ(Front::State::Ready, r.type("2" + window + "\r"));
    // West's menu numbers differ from the configuration's: its entry 2 is door3, which has index
    // 2.
    EXPECT_EQ(2, r.front.result().door);
    EXPECT_EQ(80, r.front.rlogin_input().window().columns);
    EXPECT_EQ(80, r.front.result().columns) << "the window reported at the menu is the screen at the start";
    EXPECT_EQ(25, r.front.result().rows);
    // chose() has already taken the change when it copied the size into the result.
    EXPECT_FALSE(r.front.rlogin_input().take_window_change()) << "and no change for the running call to report";
}

TEST(Front, APROXYHeaderGivesTheCallersOwnAddress) {
    ServerConfig cfg = linked();
    cfg.listeners[0].proxy = true;
    // HAProxy on 127.0.0.1 sends a caller of 192.0.2.7 (West) over
    std::string header("\r\n\r\n\x00\r\nQUIT\n", 12);
    header += std::string("\x21\x11\x00\x0c", 4);
    header += std::string("\xc0\x00\x02\x07\x7f\x00\x00\x01\x9c\x40\x02\x01", 12);
    Caller r(std::move(cfg), false, "127.0.0.1");
    EXPECT_EQ(Front::State::Ready, r.type(header + request("west secret", "Bo", "xtrn=door2/9600")));
    EXPECT_TRUE(r.front.take_peer_change());
    EXPECT_EQ("Bo@WEST", r.front.result().user);

    ServerConfig proxied = linked();
    proxied.listeners[0].proxy = true;
    Caller plain(std::move(proxied), false);
    EXPECT_EQ(Front::State::Refused, plain.type(request("John", "east secret", "xtrn=door1/9600")));
    EXPECT_EQ(0u, plain.front.reason().find("sent no PROXY header")) << plain.front.reason();
}

TEST(Front, ATypedNameCannotPassForALinkedSystemsCaller) {
    Caller r(config(1), true);
    r.type(answers());
    EXPECT_EQ(Front::State::Ready, r.type("John@EAST\r"));
    // The '@' is dropped as it is typed, so the name cannot equal the "John@EAST" a real caller
    // from East gets.
    EXPECT_EQ("JohnEAST", r.front.result().user);
}

}  // namespace
