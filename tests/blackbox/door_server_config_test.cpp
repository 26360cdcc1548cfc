// The door server's configuration file as a sysop handles it: a secret's
// hash made with qova-bbs --hash-secret goes into a file that
// qova-bbs --check-config then finds good; a file with mistakes gets them
// all listed, and neither check starts a server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "bbs_harness.h"
#include "pty_harness.h"

namespace {

// Each test gets its own install with the BBS programs and doors added, and runs the real qova-bbs
// in it, so what is checked is the printed text and the exit code.
struct DoorServerConfig : testing::Test {
    TempInstall inst;
    void SetUp() override { add_bbs_and_doors(inst); }

    // Runs qova-bbs to its end from inside the install, so a bare name such as server.toml finds
    // the file that write_config put there.
    RunResult bbs(const std::vector<std::string>& args) const {
        RunOptions o;
        o.args = args;
        o.cwd = inst.dir();
        return run_process(inst.path("qova-bbs"), o);
    }
    // The mode is part of the test: the check warns about a file every user may read. It is set
    // with chmod after the write, so the umask has no say in it.
    void write_config(const std::string& name, const std::string& text, mode_t mode) const {
        inst.write_file(name, text);
        chmod(inst.path(name).c_str(), mode);
    }
};

TEST_F(DoorServerConfig, HashedSecretGoesIntoAFileThatChecksGood) {
    Process hasher;
    RunOptions o;
    o.args = {"--hash-secret"};
    o.cwd = inst.dir();
    // With a pipe for input instead of a terminal, the program must leave out its prompt.
    o.input_pipe = true;
    hasher.start(inst.path("qova-bbs"), o);
    write_all(hasher.in_fd(), "linked-secret\n");
    const RunResult hashed = hasher.finish();
    ASSERT_TRUE(hashed.exited) << hashed.out;
    ASSERT_EQ(0, hashed.exit_code) << hashed.out;
    // From a pipe: no prompt, only the hash.
    ASSERT_EQ(0u, hashed.out.rfind("$y$", 0)) << hashed.out;
    // The first newline must also be the last character, so the output is exactly one line. The
    // prefix check above has already ruled out empty output, where size() - 1 would wrap round.
    ASSERT_EQ(hashed.out.size() - 1, hashed.out.find('\n')) << hashed.out;
    const std::string hash = hashed.out.substr(0, hashed.out.size() - 1);

    // Mode 0600 keeps the warning about readable files away, as the output is compared whole
    // below.
    write_config("server.toml",
                 "[server]\n"
                 "nodes_dir = \"nodes\"\n"
                 "[[listen]]\n"
                 "protocol = \"rlogin\"\n"
                 "port = 0\n"
                 "[[door]]\n"
                 "name = \"guess\"\n"
                 "script = \"doors/guess.js\"\n"
                 "[[system]]\n"
                 "name = \"Example BBS\"\n"
                 "tag = \"EXBBS\"\n"
                 "addresses = [\"127.0.0.1\"]\n"
                 "secret_hash = \"" + hash + "\"\n",
                 0600);
    const RunResult check = bbs({"--check-config", "server.toml"});
    EXPECT_TRUE(check.exited);
    EXPECT_EQ(0, check.exit_code);
    EXPECT_EQ("server.toml: 1 listener, 1 door, 1 linked system\n", check.out);
}

TEST_F(DoorServerConfig, FileWithMistakesListsThemAllAndFails) {
    // Mode 0644 brings the warning; the misspelt key counts twice, once as unknown and once as the
    // missing protocol.
    write_config("bad.toml",
                 "[server]\n"
                 "nodes_dir = \"nodes\"\n"
                 "[[listen]]\n"
                 "prot = \"telnet\"\n"
                 "port = 2323\n"
                 "[[door]]\n"
                 "name = \"guess\"\n"
                 "script = \"doors/gues.js\"\n",
                 0644);
    const std::string want = "bad.toml: warning: every user may read this file, which lists the linked systems and "
                             "their secret hashes (chmod o-r bad.toml)\n"
                             "bad.toml:3: listener: protocol is missing: rlogin or telnet\n"
                             "bad.toml:4: unknown key \"prot\" in [[listen]]\n"
                             "bad.toml:8: door \"guess\": script not found: " + inst.dir() + "/doors/gues.js\n"
                             "qova-bbs: 3 errors in bad.toml\n";
    const RunResult check = bbs({"--check-config", "bad.toml"});
    EXPECT_TRUE(check.exited);
    EXPECT_EQ(1, check.exit_code);
    EXPECT_EQ(want, check.out);
    // Starting the server with the same file gives the same list, but exit code 2 where the check
    // gives 1.
    const RunResult serve = bbs({"--config", "bad.toml"});
    EXPECT_EQ(2, serve.exit_code);
    EXPECT_EQ(want, serve.out);

    const RunResult missing = bbs({"--check-config", "nope.toml"});
    EXPECT_EQ(1, missing.exit_code);
    EXPECT_EQ("nope.toml: cannot read: No such file or directory\nqova-bbs: 1 error in nope.toml\n", missing.out);

    const RunResult mixed = bbs({"--check-config", "bad.toml", "--port", "23"});
    EXPECT_EQ(2, mixed.exit_code);
    EXPECT_NE(std::string::npos, mixed.out.find("--port cannot be used with --check-config")) << mixed.out;
}

TEST_F(DoorServerConfig, SecretTypedOnATerminalIsNeverShown) {
    // Both inputs begin with "typed", which the prompt does not contain, so one search finds an
    // echo in either case.
    const struct {
        const char* name;
        const char* keys;
        bool hashed;  // else ended by Ctrl-C
    } cases[] = {
        {"typed", "typed-secret\r", true},
        {"Ctrl-C at the prompt", "typed\x03", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyProcess pty;
        // Taken before the program starts, to compare with once it has ended.
        const termios before = pty.settings();
        RunOptions o;
        o.args = {"--hash-secret"};
        o.cwd = inst.dir();
        pty.start(inst.path("qova-bbs"), o);
        std::string screen = pty.read_until("Secret (not shown): ");
        ASSERT_NE(std::string::npos, screen.find("Secret (not shown): ")) << screen;
        EXPECT_EQ(0u, pty.settings().c_lflag & ECHO);
        pty.type(c.keys);
        const RunResult r = pty.finish();
        // Output after the prompt is added, so the searches cover everything the terminal showed.
        screen += r.out;
        EXPECT_EQ(std::string::npos, screen.find("typed")) << screen;
        if (c.hashed) {
            EXPECT_TRUE(r.exited && r.exit_code == 0) << screen;
            EXPECT_NE(std::string::npos, screen.find("\n$y$")) << screen;
        } else {
            // Ctrl-C must end the program by the signal itself, not by an ordinary exit.
            EXPECT_EQ(SIGINT, r.signal) << screen;
        }
        // Echo is back on, however it ended.
        EXPECT_TRUE(same_settings(before, pty.settings()));
    }
}

}  // namespace
