// The door server end to end: qova-bbs with a configuration file, linked
// systems' callers over rlogin from a scripted client, telnet callers at the
// door menu, the real door host behind both.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bbs_harness.h"

namespace {

// Shows who the door host says the caller is, echoes keys until 'q', and
// notes how it ended in ended.txt in its node's directory.
const char kWhoDoor[] =
    "atexit(function (reason) { appendLine('ended.txt', user.name + ' ' + reason); });\n"
    "writeln('you are ' + user.name + ' on node ' + user.node + (user.ansi ? '' : ' without ANSI'));\n"
    "for (;;) { var k = getkey(); writeln('key ' + JSON.stringify(k)); if (k === 'q') break; }\n";

// Each test gets its own install, and SetUp leaves it with the who door and a hash of the secret
// but no configuration. A test has to call write_config before it starts a BbsRun, because the
// server reads server.toml as it starts and the hash goes into that file.
struct DoorServer : testing::Test {
    TempInstall inst;
    std::string hash;

    void SetUp() override {
        add_bbs_and_doors(inst);
        inst.write_file("doors/who.js", kWhoDoor);
        // The program under test makes the hash itself, so the test needs no knowledge of its
        // format. An empty result is fatal here, and googletest then skips the test body.
        hash = hash_secret_with(inst, "s3cret pass");
        ASSERT_NE("", hash) << "qova-bbs --hash-secret printed no hash";
    }

    // `order` says which of the first two request fields holds the name, and `extra` lands at the
    // very end, inside the [[system]] table unless it opens a table of its own. Some tests edit
    // this text by searching for exact pieces such as title = "Hello" and nodes = 1, so a change
    // of spelling or spacing here breaks them.
    void write_config(const std::string& order = "name-first", const std::string& extra = "") {
        // Doors never run as root: a server started as root hands them to
        // an unprivileged user, who must be able to read the install.
        const std::string run_as = run_as_line_for(inst);
        // Port 0 lets the kernel pick free ports, so test runs side by side do not collide. The
        // tests ask BbsRun for the real numbers. The who door has a single node, which makes it
        // easy to fill.
        inst.write_file("server.toml",
                        "[server]\nnodes_dir = \"nodes\"\n" + run_as +
                        "[[listen]]\nprotocol = \"rlogin\"\naddress = \"127.0.0.1\"\nport = 0\n"
                        "[[listen]]\nprotocol = \"telnet\"\naddress = \"127.0.0.1\"\nport = 0\nlogin = true\n"
                        "[[door]]\nname = \"hello\"\ntitle = \"Hello\"\nscript = \"doors/hello.js\"\nnodes = 2\n"
                        "[[door]]\nname = \"who\"\ntitle = \"Who am I\"\nscript = \"doors/who.js\"\nnodes = 1\n"
                        "[[system]]\nname = \"East BBS\"\ntag = \"EAST\"\naddresses = [\"127.0.0.1\"]\n"
                        "secret_hash = \"" + hash + "\"\norder = \"" + order + "\"\nmax_callers = 5\n" + extra);
    }

    // An rlogin request is an empty string and three more strings, each ended by NUL. The NULs are
    // added as chars, since a string literal would end at the NUL and add nothing. John, s3cret
    // pass and xtrn=who/38400 give 1 + 5 + 12 + 15 = 33 bytes. Whether `a` is the name or the
    // secret depends on the configured order.
    static std::string request(const std::string& a, const std::string& b, const std::string& terminal) {
        return std::string(1, '\0') + a + '\0' + b + '\0' + terminal + '\0';
    }

    // A linking BBS's rlogin client that has sent `bytes` (a request, say).
    static std::unique_ptr<TelnetClient> linked(int port, const std::string& bytes) {
        ClientStyle raw;
        raw.telnet = false;
        auto c = std::make_unique<TelnetClient>(port, raw);
        c->send_raw(bytes);
        return c;
    }
};

// The terminal field does two jobs: xtrn=who picks the door and 38400 is the speed. The door sees
// the name with the system's tag added, John@EAST. One server handles all four callers in turn.
TEST_F(DoorServer, LinkedCallersOverRloginGetTheDoorTheyAskForUnderTheirSystemsTag) {
    write_config();
    BbsRun bbs(inst, {"--config", "server.toml"});
    const int port = bbs.port("rlogin");
    ASSERT_GT(port, 0) << bbs.console();

    // The k leaves in the same send as the request, so the server may read both together and must
    // hand the rest on to the door.
    auto john = linked(port, request("John", "s3cret pass", "xtrn=who/38400") + "k");
    ASSERT_TRUE(john->wait_for("you are John@EAST on node 1")) << john->screen << bbs.console();
    // The greeting has been seen, so the door is running and its dropfile is there to read. After
    // three getline calls `line` holds the third line; getline removes the LF but leaves the CR,
    // hence "38400\r".
    std::ifstream drop(inst.path("nodes/who/node1/DOOR32.SYS"));
    std::string line;
    for (int i = 0; i < 3; ++i) std::getline(drop, line);
    EXPECT_EQ("38400\r", line) << "the client's speed in the dropfile";
    EXPECT_EQ('\0', john->raw[0]) << "the server's answer comes first";
    EXPECT_TRUE(john->wait_for("key \"k\"")) << "what came with the request is the door's first key";
    // q ends the door's key loop. A caller who asked for a door by name is disconnected after it,
    // and the only node of who becomes free for Ann further down.
    john->send_raw("q");
    EXPECT_TRUE(john->wait_closed());
    EXPECT_FALSE(bbs.wait_line("who door started for John@EAST").empty()) << bbs.console();

    // a wrong secret, a door not there: told in a line, and closed
    auto wrong = linked(port, request("Eve", "guess", "xtrn=who/38400"));
    EXPECT_TRUE(wrong->wait_for("does not know your BBS")) << wrong->screen;
    EXPECT_TRUE(wrong->wait_closed());
    EXPECT_FALSE(bbs.wait_line("sent a secret no linked system at its address has").empty()) << bbs.console();
    // The secret is right this time, so the refusal comes from the door lookup and can name the
    // door.
    auto missing = linked(port, request("John", "s3cret pass", "xtrn=chess/38400"));
    EXPECT_TRUE(missing->wait_for("There is no door named chess here.")) << missing->screen;
    EXPECT_TRUE(missing->wait_closed());

    // no door named: the menu, answered with raw keys
    auto menu = linked(port, request("Ann", "s3cret pass", "ansi/9600"));
    ASSERT_TRUE(menu->wait_for("Which door (1-2, Q to quit)? ")) << menu->screen;
    // The 2 is the door's place in the menu, which follows the order of the [[door]] tables.
    menu->send_raw("2\r");
    EXPECT_TRUE(menu->wait_for("you are Ann@EAST on node 1")) << menu->screen;
    menu->send_raw("z");
    EXPECT_TRUE(menu->wait_for("key \"z\""));
}

TEST_F(DoorServer, ABrokenRequestIsRefusedInALineAndTheOtherFieldOrderWorks) {
    // With password-first the server takes the first field as the secret, so the request below
    // passes its arguments the other way round.
    write_config("password-first");
    BbsRun bbs(inst, {"--config", "server.toml"});
    const int port = bbs.port("rlogin");
    ASSERT_GT(port, 0) << bbs.console();
    // These bytes do not begin with the NUL that opens a request, and hold no NUL at all.
    auto broken = linked(port, "GET / HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(broken->wait_closed());
    EXPECT_FALSE(bbs.wait_line("sent a bad rlogin request").empty()) << bbs.console();

    auto ok = linked(port, request("s3cret pass", "Bo", "xtrn=who/2400"));
    EXPECT_TRUE(ok->wait_for("you are Bo@EAST on node 1")) << ok->screen << bbs.console();
}

// The telnet listener has login = true, so the caller is asked for a name instead of sending one
// in a request. The name gets no system tag.
TEST_F(DoorServer, TelnetCallersGiveANameAndChooseFromTheMenu) {
    write_config();
    BbsRun bbs(inst, {"--config", "server.toml"});
    const int port = bbs.port("telnet");
    ASSERT_GT(port, 0) << bbs.console();
    TelnetClient c(port);
    ASSERT_TRUE(c.wait_for("What is your name? ")) << c.screen;
    // If the @ were kept, this caller would look just like Mary of the linked system EAST to a
    // door.
    c.type("Mary@EAST\r");
    ASSERT_TRUE(c.wait_for("Which door (1-2, Q to quit)? ")) << c.screen;
    EXPECT_NE(std::string::npos, c.screen.find("   1. Hello\r\n   2. Who am I\r\n")) << c.screen;
    c.type("2\r");
    EXPECT_TRUE(c.wait_for("you are MaryEAST on node 1")) << "no @ in a typed name:\n" << c.screen << bbs.console();

    // the door's one node is taken: the next caller hears so and chooses again
    TelnetClient d(port);
    // The first client is still inside who and holds its single node while this one tries.
    ASSERT_TRUE(d.wait_for("What is your name? "));
    d.type("Dee\r");
    ASSERT_TRUE(d.wait_for("Which door"));
    d.type("2\r");
    EXPECT_TRUE(d.wait_for("Sorry, all 1 nodes of Who am I are busy.")) << d.screen;
    EXPECT_TRUE(d.wait_for("Which door")) << d.screen;
    d.type("1\r");
    EXPECT_TRUE(d.wait_for("What should I call you?")) << d.screen;
}

// John stays in the who door through both reloads, and his keys show that the door still answers
// after each one.
TEST_F(DoorServer, SighupReadsTheConfigurationAgainWithoutDroppingAnyone) {
    write_config();
    BbsRun bbs(inst, {"--config", "server.toml"});
    const int rlogin = bbs.port("rlogin"), telnet = bbs.port("telnet");
    ASSERT_GT(rlogin, 0) << bbs.console();
    auto john = linked(rlogin, request("John", "s3cret pass", "xtrn=who/38400"));
    ASSERT_TRUE(john->wait_for("you are John@EAST on node 1")) << john->screen;

    // a third door, and the hello door renamed in the menu
    std::string text = inst.read_file("server.toml");
    // 15 is the length of title = "Hello" with its quotes. If the text is not found, replace
    // throws and the test fails.
    text.replace(text.find("title = \"Hello\""), 15, "title = \"Hi there\"");
    // The new door has no title, so the menu falls back to its name. The addition is not stored in
    // `text`, which the broken file below starts from again.
    inst.write_file("server.toml", text + "[[door]]\nname = \"more\"\nscript = \"doors/hello.js\"\n");
    kill(bbs.pid(), SIGHUP);
    // The signal is handled some time after kill returns, so the test waits for this line before
    // it looks at the effects.
    EXPECT_FALSE(bbs.wait_line("configuration read again: 2 listeners, 3 doors, 1 linked system").empty())
        << bbs.console();
    john->send_raw("x");
    EXPECT_TRUE(john->wait_for("key \"x\"")) << "the caller in a door stays:\n" << john->screen;
    // The port number dates from before the reload. Since the file says port 0, a listener opened
    // afresh would most likely have another number, so this also shows that the old one was kept.
    TelnetClient next(telnet);
    ASSERT_TRUE(next.wait_for("What is your name? "));
    next.type("Ann\r");
    EXPECT_TRUE(next.wait_for("   1. Hi there\r\n   2. Who am I\r\n   3. more\r\n")) << next.screen;

    // a file with a mistake changes nothing
    inst.write_file("server.toml", text + "[[door]]\nname = \"broken\"\n");
    // The broken door has a name but no script. The door called more shows that a missing title
    // alone is accepted.
    kill(bbs.pid(), SIGHUP);
    EXPECT_FALSE(bbs.wait_line("configuration not read again").empty()) << bbs.console();
    TelnetClient later(telnet);
    ASSERT_TRUE(later.wait_for("What is your name? ")) << "still listening";
    john->send_raw("q");
    EXPECT_TRUE(john->wait_closed());
}

// One caller is in a door and one is still at the name prompt, so the goodbye has to reach both
// states.
TEST_F(DoorServer, AStopTellsEveryCallerAndRunsTheDoorsExitHandlers) {
    write_config();
    BbsRun bbs(inst, {"--config", "server.toml"});
    const int rlogin = bbs.port("rlogin"), telnet = bbs.port("telnet");
    ASSERT_GT(rlogin, 0) << bbs.console();
    auto john = linked(rlogin, request("John", "s3cret pass", "xtrn=who/38400"));
    ASSERT_TRUE(john->wait_for("you are John@EAST on node 1")) << john->screen;
    TelnetClient waiting(telnet);
    ASSERT_TRUE(waiting.wait_for("What is your name? "));

    kill(bbs.pid(), SIGTERM);
    EXPECT_TRUE(john->wait_for("The door server is shutting down. Goodbye.")) << john->screen;
    EXPECT_TRUE(waiting.wait_for("The door server is shutting down. Goodbye.")) << waiting.screen;
    EXPECT_TRUE(john->wait_closed());
    EXPECT_FALSE(bbs.wait_line("stopped").empty()) << bbs.console();
    // The door writes the name and the reason its exit handler is given. The reason is bbs here
    // because the end came from the server and not from the q key.
    EXPECT_EQ("John@EAST bbs\n", inst.read_file("nodes/who/node1/ended.txt")) << "the door's exit handler ran";

    // a server started again listens at once
    BbsRun again(inst, {"--config", "server.toml"});
    EXPECT_GT(again.port("rlogin"), 0) << again.console();
}

TEST_F(DoorServer, ADoorThatNeedsAnsiTurnsAPlainTerminalAway) {
    write_config();
    std::string text = inst.read_file("server.toml");
    // The first match is in the table of who, since hello has nodes = 2. The ten characters
    // include the line end, so the new key gets a line of its own in that same table.
    text.replace(text.find("nodes = 1\n"), 10, "nodes = 1\nansi_required = true\n");
    inst.write_file("server.toml", text);
    BbsRun bbs(inst, {"--config", "server.toml"});
    const int rlogin = bbs.port("rlogin");
    ASSERT_GT(rlogin, 0) << bbs.console();
    auto dumb = linked(rlogin, request("Dee", "s3cret pass", "dumb/9600"));
    ASSERT_TRUE(dumb->wait_for("Which door"));
    dumb->send_raw("2\r");
    // Unlike a busy door, which leads back to the menu, this refusal ends the connection.
    EXPECT_TRUE(dumb->wait_for("this door needs a terminal that shows ANSI")) << dumb->screen;
    EXPECT_TRUE(dumb->wait_closed());
    // a plain terminal in a door that does not need ANSI is told so in its dropfile
    auto plain = linked(rlogin, request("Pat", "s3cret pass", "dumb/9600"));
    ASSERT_TRUE(plain->wait_for("Which door"));
    plain->send_raw("1\r");
    EXPECT_TRUE(plain->wait_for("What should I call you?")) << plain->screen;
    EXPECT_NE(std::string::npos, plain->screen.find("plain text, ")) << plain->screen;
}

}  // namespace
