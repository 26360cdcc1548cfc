// The sample doors, each driven end to end by a scripted caller.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "door_caller.h"

namespace fs = std::filesystem;

namespace {

// An install with the real library and the sample doors in doors/.
struct Samples : testing::Test {
    // Googletest builds a new fixture for each test, so what the doors write, such as guess.scores
    // and oneliners.txt, starts fresh each time and stays out of the source tree.
    TempInstall inst;
    void SetUp() override {
        inst.write_lib(real_library());
        fs::copy(QOVA_SOURCE_DIR "/doors", inst.path("doors"), fs::copy_options::recursive);
        ::mkdir(inst.path("node1").c_str(), 0755);
        ::mkdir(inst.path("node2").c_str(), 0755);
    }
};

// Plays one game of guess.js by halving the range; returns the tries taken.
int play_guess(CallerSession& s) {
    // Halving 1 to 100 needs at most seven tries: the first guess is 50, "Higher!" moves lo to 51
    // and the next guess is 75. A prompt or reply that does not come gives -1, which callers must
    // check before using the count.
    int lo = 1, hi = 100, tries = 0;
    for (;;) {
        if (!s.wait_for("Your guess: ")) return -1;
        int mid = (lo + hi) / 2;
        ++tries;
        s.type(std::to_string(mid) + "\r");
        // The result is an index into this list, so the branches below depend on its order.
        int which = s.wait_for_any({"Higher!", "Lower!", "Right!"});
        if (which == 0) lo = mid + 1;
        else if (which == 1) hi = mid - 1;
        else if (which == 2) return tries;
        else return -1;
    }
}

}  // namespace

TEST_F(Samples, Hello) {
    CallerSession s;
    s.write_dropfile(inst, "node1", 1);
    s.start(inst, {"../doors/hello.js"}, inst.path("node1"));
    EXPECT_TRUE(s.wait_for("\xC9\xCD\xCD"));  // the box, in CP437
    ASSERT_TRUE(s.wait_for("Welcome, \x1b[0;1;33;40mTest User")) << s.wire;
    ASSERT_TRUE(s.wait_for("What should I call you? "));
    // The literal is split because B is a hex digit: "\x7fBob" would be read as one overlong
    // escape. The six DEL bytes must leave nothing in front of Bob in the greeting.
    s.type("\x7f\x7f\x7f\x7f\x7f\x7f" "Bob\r");
    EXPECT_TRUE(s.wait_for("Nice to meet you, \x1b[0;1;32;40mBob"));
    // Four keys in one burst: x, the up arrow as three bytes, Ctrl-C and q. The arrow must come
    // out as a single key, and Ctrl-C must reach the door as a key and not end it.
    s.type("x\x1b[A\x03q");
    EXPECT_TRUE(s.wait_for("you pressed \x1b[0;1;37;40mx"));
    EXPECT_TRUE(s.wait_for("you pressed \x1b[0;1;37;40mUP"));
    EXPECT_TRUE(s.wait_for("you pressed \x1b[0;1;37;40mCtrl-C"));
    ASSERT_TRUE(s.wait_for("Leave a note in the sysop log?"));
    s.type("y");
    EXPECT_TRUE(s.wait_for("Goodbye!"));
    EXPECT_EQ(0, s.finish().exit_code);
    // The whole log is compared, so any extra line fails the test too.
    EXPECT_EQ("Test User says hello from node 1\n", inst.log());
}

TEST_F(Samples, GuessKeepsEveryScoreWhenTwoNodesFinishTogether) {
    CallerSession a, b;
    a.write_dropfile(inst, "node1", 1);
    b.write_dropfile(inst, "node2", 2);
    a.start(inst, {"../doors/guess.js"}, inst.path("node1"));
    b.start(inst, {"../doors/guess.js"}, inst.path("node2"));
    // Both doors must show the empty list before either game starts, so neither can have seen the
    // other's score.
    ASSERT_TRUE(a.wait_for("Nobody yet"));
    ASSERT_TRUE(b.wait_for("Nobody yet"));
    // Both play to the last guess, then answer at the same moment.
    int ta = play_guess(a), tb = play_guess(b);
    ASSERT_GT(ta, 0);
    ASSERT_GT(tb, 0);
    ASSERT_TRUE(a.wait_for("Play again?"));
    ASSERT_TRUE(b.wait_for("Play again?"));
    // Both answers go out before either exit is awaited, which lets the two doors finish side by
    // side.
    a.type("n");
    b.type("n");
    EXPECT_EQ(0, a.finish().exit_code);
    EXPECT_EQ(0, b.finish().exit_code);
    std::string scores = inst.read_file("doors/guess.scores");
    // One line per game: a lost update would leave a single line.
    EXPECT_EQ(2, std::count(scores.begin(), scores.end(), '\n')) << scores;
    // Only the better result is looked up; with 6 and 7 tries this searches for "Test User", a
    // tab, 6 and a tab.
    EXPECT_NE(std::string::npos, scores.find("Test User\t" + std::to_string(std::min(ta, tb)) + "\t"));

    // The next caller sees the list.
    CallerSession c;
    c.write_dropfile(inst, "node1", 1);
    c.start(inst, {"../doors/guess.js"}, inst.path("node1"));
    EXPECT_TRUE(c.wait_for("2. \x1b[0;1;37;40mTest User")) << c.wire;
    // The caller hangs up instead of answering. Both ends held by the test are closed, and mine
    // becomes -1 so that the closed descriptor number is not used again. The door must still exit
    // with 0.
    c.caller.close_theirs();
    ::close(c.caller.mine);
    c.caller.mine = -1;
    EXPECT_EQ(0, c.finish().exit_code);
}

TEST_F(Samples, OnelinersWall) {
    // Two separate sessions, so the second has to add to the file the first one left, in order.
    for (const char* line : {"first words", "second words"}) {
        CallerSession s;
        s.write_dropfile(inst, "node1", 1);
        s.start(inst, {"../doors/oneliners.js"}, inst.path("node1"));
        ASSERT_TRUE(s.wait_for("Add a line to the wall?"));
        s.type("y");
        ASSERT_TRUE(s.wait_for("> "));
        s.type(std::string(line) + "\r");
        ASSERT_TRUE(s.wait_for("Press any key"));
        s.type(" ");
        EXPECT_EQ(0, s.finish().exit_code);
    }
    EXPECT_EQ("Tester\tfirst words\nTester\tsecond words\n", inst.read_file("doors/oneliners.txt"));
}

TEST_F(Samples, ArtViewerPagesCp437Art) {
    CallerSession s;
    s.write_dropfile(inst, "node1", 1);
    s.start(inst, {"../doors/artview.js"}, inst.path("node1"));
    // Box corners and shades arrive as the file's own bytes.
    ASSERT_TRUE(s.wait_for("\x1b[0;1;36m\xC9\xCD\xCD\xCD"));
    ASSERT_TRUE(s.wait_for("More:"));  // 24 rows: a page of 23 lines
    s.type("\r");
    // This text lies past the first page, so it shows that Return moved the pager on.
    ASSERT_TRUE(s.wait_for("line 30"));
    ASSERT_TRUE(s.wait_for("Press any key"));
    s.type("x");
    EXPECT_EQ(0, s.finish().exit_code);
    // SAUCE is the metadata record at the end of many ANSI art files; it is searched for after the
    // door has ended, when the output is complete.
    EXPECT_EQ(std::string::npos, s.wire.find("SAUCE"));
}

TEST_F(Samples, DoorInfo) {
    CallerSession s;
    s.write_dropfile(inst, "node1", 1);
    s.start(inst, {"-A", "../doors/doorinfo.js"}, inst.path("node1"));
    // The test plays the terminal here. The door moves the cursor far beyond any screen and asks
    // where it stopped; the answer 25;80 becomes "80 columns x 25 rows" below.
    ASSERT_TRUE(s.wait_for("\x1b[999;999H\x1b[6n")) << s.wire;
    s.type("\x1b[25;80R");
    ASSERT_TRUE(s.wait_for("\x1b[c"));
    // This reply to the device attributes request must show up later as the hex bytes 1B 5B 3F 31
    // 3B 32 63.
    s.type("\x1b[?1;2c");
    ASSERT_TRUE(s.wait_for("Key tester")) << s.wire;
    for (const char* shown : {"DOOR32.SYS", "Tester", "socket ", "telnet", "80 columns x 25 rows",
                              "1B 5B 3F 31 3B 32 63", "Fx \xF0 \xF1", " -A ../doors/doorinfo.js"})
        EXPECT_NE(std::string::npos, s.wire.find(shown)) << shown << "\n" << s.wire;
    s.type("\x1b[A");
    EXPECT_TRUE(s.wait_for("1B 5B 41"));
    s.type("q");
    s.type("Q");
    EXPECT_TRUE(s.wait_for("Bye."));
    EXPECT_EQ(0, s.finish().exit_code);
}
