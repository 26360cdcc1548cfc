#include "front.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A client that answers every opening offer at once: 80x25, an xterm.
std::string answers(const char* terminal = "XTERM") {
    static const char opening[] = "\xFF\xFD\x01\xFF\xFD\x03\xFF\xFB\x1F\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0\xFF\xFB\x18";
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
        d.title = i == 0 ? "Guess the Number" : "";
        d.nodes = 2;
        c.doors.push_back(d);
    }
    return c;
}

struct Caller {
    ServerConfig cfg;
    Front front;
    std::string shown;  // everything sent to the caller
    int64_t now = 1000;

    Caller(ServerConfig c, bool login) : cfg(std::move(c)), front(cfg, with_login(login), now) {
        shown = front.start();
    }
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
    EXPECT_EQ(Front::State::More, silent.wait_until(silent.front.deadline() - 1));
    EXPECT_EQ(Front::State::Ready, silent.wait_until(silent.front.deadline()));
    EXPECT_FALSE(silent.front.result().negotiated);
}

TEST(Front, LoginTakesTheTypedNameWithBackspacesAndTimesOut) {
    Caller r(config(1), true);
    EXPECT_EQ(Front::State::More, r.type(answers()));
    EXPECT_NE(std::string::npos, r.shown.find("What is your name? "));
    EXPECT_EQ(Front::State::More, r.type("\r\n  Jo\x7Fo"));
    EXPECT_EQ(Front::State::Ready, r.type("ann Smith \r\n"));
    EXPECT_EQ("Joann Smith", r.front.result().user);
    EXPECT_NE(std::string::npos, r.shown.find("Jo\b \boann Smith \r\n"));

    Caller quiet(config(1), true);
    quiet.type(answers());
    EXPECT_EQ(Front::State::Refused, quiet.wait_until(quiet.now + kPromptMs));
    EXPECT_EQ("gave no name", quiet.front.reason());
    EXPECT_NE(std::string::npos, quiet.front.farewell().find("No name given."));
}

TEST(Front, TheDoorMenuTakesANumberAndSaysSoWhenTheDoorIsFull) {
    Caller r(config(3), false);
    EXPECT_EQ(Front::State::More, r.type(answers()));
    EXPECT_NE(std::string::npos, r.shown.find("   1. Guess the Number\r\n   2. door2\r\n   3. door3\r\n"));
    EXPECT_NE(std::string::npos, r.shown.find("Which door (1-3, Q to quit)? "));
    for (const char* wrong : {"0\r", "4\r", "x\r", "12345678901234567890\r"}) {
        r.shown.clear();
        EXPECT_EQ(Front::State::More, r.type(wrong)) << wrong;
        EXPECT_NE(std::string::npos, r.shown.find("Which door")) << "the menu again after " << wrong;
    }
    EXPECT_EQ(Front::State::Ready, r.type("2\r\n"));
    EXPECT_EQ(1, r.front.result().door);

    std::string reply;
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
    EXPECT_EQ("Jos\x82", r.front.result().user) << "kept in CP437 for the dropfile";
    EXPECT_NE(std::string::npos, r.shown.find("Jos\xC3\xA9\r\n")) << "echoed as typed";
    EXPECT_NE(std::string::npos, r.shown.find("2. R\xC3\xA9sum\xC3\xA9")) << "the menu in UTF-8";
}

}  // namespace
