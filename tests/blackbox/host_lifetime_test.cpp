// The process around the door: started by a BBS that closed some standard
// descriptors, ended within a bounded time once the caller is gone whatever
// the door does, and telling the runtime library how the BBS ended it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>

#include "door_caller.h"
#include "harness.h"
#include "pty_harness.h"

namespace {

// A door on a socket caller, with a small runtime library of the test's own.
struct SmallDoor {
    TempInstall inst;
    SocketPair pair;
    Process proc;

    explicit SmallDoor(const std::string& lib) {
        inst.write_file("door.js", "// door\n");
        inst.write_file("DOOR32.SYS", door32_for_socket(pair.theirs));
        inst.write_lib(lib);
    }
    void start(RunOptions o) {
        o.args = {"door.js"};
        o.inherit_fds = {pair.theirs};
        proc.start(inst.exe(), o);
        pair.close_theirs();
    }
};

}  // namespace

TEST(HostLifetime, ClosedStandardDescriptorsNeverBecomeTheDoorsFiles) {
    // The door's first file takes the lowest free descriptor: the screen's
    // output must not land in it, and a command the door runs still finds
    // standard input at its end and standard error writable.
    for (int closed : {0, 1, 2}) {
        SCOPED_TRACE(closed);
        SmallDoor d("var h = __n.fopen('data.txt', 'w'); __n.fwrite(h, 'RECORD\\n');"
                    " __n.cwrite('O-CALLER\\r\\n'); __n.local('O-LOCAL');"
                    " var rc = __n.exec('cat && echo E-CMD >&2'); __n.fclose(h); rc");
        RunOptions o;
        o.closed_fds = {closed};
        d.start(o);
        RunResult r = d.proc.finish();
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(0, r.exit_code);
        EXPECT_EQ("RECORD\n", d.inst.read_file("data.txt"));
        EXPECT_EQ("O-CALLER\r\n", read_all(d.pair.mine));
    }
}

TEST(HostLifetime, ADoorThatNeverEndsIsEndedOnceTheCallerIsGone) {
    // An exit handler that loops without a library call, after the caller
    // dropped, after hangup() and after a signal from the BBS. The cases run
    // side by side: each waits out its grace.
    const struct {
        const char* door;
        int sig;           // sent by the test; 0: the test closes its end instead
        const char* log;
    } cases[] = {
        {"for (;;) getkey();", 0,
         "Caller dropped carrier in door.js\n"
         "The door did not end within 15 s after the caller left; the host ended it\nExit 2\n"},
        {"hangup();", 0, "The door did not end within 15 s after the caller left; the host ended it\nExit 2\n"},
        {"for (;;) getkey();", SIGTERM,
         "The BBS ended the door (SIGTERM) in door.js\n"
         "The door did not end within 5 s after SIGTERM; the host ended it\n"},
    };
    struct Run {
        TempInstall inst;
        SocketPair pair;
        PtyProcess pty;
        termios before{};
    };
    std::vector<std::unique_ptr<Run>> runs;
    for (const auto& c : cases) {
        auto run = std::make_unique<Run>();
        install_real_library(run->inst);
        run->inst.write_file("door.js", "atexit(function () { for (;;) {} });\nwriteln('ready'); " +
                                            std::string(c.door));
        run->inst.write_file("DOOR32.SYS", door32_for_socket(run->pair.theirs));
        run->before = run->pty.settings();
        RunOptions o;
        o.args = {"door.js"};
        o.cwd = run->inst.dir();
        o.inherit_fds = {run->pair.theirs};
        run->pty.start(run->inst.exe(), o);
        run->pair.close_theirs();
        ASSERT_NE(std::string::npos, read_until(run->pair.mine, "ready").find("ready"));
        if (c.sig != 0) {
            ::kill(run->pty.pid(), c.sig);
        } else {
            close(run->pair.mine);
            run->pair.mine = -1;
        }
        runs.push_back(std::move(run));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].log);
        RunResult r = runs[i]->pty.finish(60000);
        EXPECT_FALSE(r.timed_out);
        if (cases[i].sig != 0) {
            EXPECT_EQ(cases[i].sig, r.signal);
        } else {
            EXPECT_TRUE(r.exited);
            EXPECT_EQ(2, r.exit_code);
        }
        EXPECT_EQ(cases[i].log, runs[i]->inst.log());
        EXPECT_TRUE(same_settings(runs[i]->before, runs[i]->pty.settings()));
    }
}

TEST(HostLifetime, HangupHasNoResult) {
    SmallDoor d("__n.local(typeof __n.hangup()); 0");
    d.start({});
    RunResult r = d.proc.finish();
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("undefined", r.out);
}

TEST(HostLifetime, TheEnvironmentNamesTheSignalThatEndedTheDoor) {
    // A value inherited from whoever started the host is not the BBS's signal.
    const struct {
        int sig;  // 0: the caller drops carrier
        const char* want;
    } cases[] = {{SIGHUP, "ready<SIGHUP>"}, {SIGTERM, "ready<SIGTERM>"}, {0, "ready<>"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sig);
        SmallDoor d("__n.cwrite('ready'); __n.cread(20000);"
                    " __n.local('<' + __n.getenv('QOVA_END_SIGNAL') + '>'); 0");
        RunOptions o;
        o.env = {"QOVA_END_SIGNAL=stale"};
        d.start(o);
        ASSERT_NE(std::string::npos, read_until(d.pair.mine, "ready").find("ready"));
        if (c.sig != 0) {
            ::kill(d.proc.pid(), c.sig);
        } else {
            close(d.pair.mine);
            d.pair.mine = -1;
        }
        RunResult r = d.proc.finish();
        EXPECT_EQ(0, r.exit_code);
        EXPECT_EQ(c.want, r.out);
    }
}
