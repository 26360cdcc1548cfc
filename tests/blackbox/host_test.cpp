// The host core as a caller of the executable sees it: exit codes, standard
// output, QOVA.LOG, the globals handed to the runtime library.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness.h"

namespace {

// UsageText compares this with the start of the output, byte for byte.
const char kUsage[] =
    "QOVA v1.00 - JavaScript BBS door host (no Halvanet needed)\n"
    "Velquist Software\n"
    "\n"
    "Usage: QOVA [options] <script.js> [script args]\n"
    "  -D<file>  dropfile (DOOR32.SYS preferred, or DOOR.SYS)\n"
    "  -L        local mode (console is the caller)\n"
    "  -N        no local sysop screen\n"
    "  -R        raw socket, no telnet IAC processing\n"
    "  -A        use the alias/handle as the player's name\n"
    "  -V        verbose QOVA.LOG (default: warnings and errors only)\n"
    "  -Q        no QOVA.LOG at all\n"
    "\n";

// Each test gets its own object and so its own directory. No library is written here: a test that
// forgets write_lib ends with the missing library error.
struct Host : testing::Test {
    TempInstall inst;
    void SetUp() override { inst.write_file("door.js", "// door\n"); }
};

}  // namespace

// Only numbers count: '7' and true give 0. Fractions are cut, so 3.9 gives 3. Large values stop at
// 255, where the low byte of 300 would be 44, while -2 does come out as its low byte, 254.
TEST_F(Host, CompletionValueBecomesExitCode) {
    const struct {
        const char* lib;
        int want;
    } cases[] = {
        {"7", 7},       {"'7'", 0},   {"300", 255},       {"-1", 255},        {"-2", 254},
        {"3.9", 3},     {"var x = 1;", 0}, {"null", 0},   {"2147483648", 255}, {"({})", 0},
        {"NaN", 0},     {"true", 0},  {"if (1) { 9 }", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lib);
        inst.write_lib(c.lib);
        RunResult r = inst.run({"door.js"});
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(c.want, r.exit_code);
    }
}

// exists() is needed here, since log() would return "" for an empty file as well.
TEST_F(Host, SuccessAtDefaultLevelWritesNoLog) {
    inst.write_lib("0");
    RunResult r = inst.run({"door.js"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_FALSE(inst.exists("QOVA.LOG"));
    EXPECT_EQ("", r.out);
}

// The call's own endings (4 to 8) have said why in a line of their own.
TEST_F(Host, NonZeroExitIsLogged) {
    for (int code : {9, 1, 5}) {
        SCOPED_TRACE(code);
        // A directory for each code, so no log holds lines of an earlier run.
        TempInstall one;
        one.write_file("door.js", "// door\n");
        one.write_lib(std::to_string(code));
        EXPECT_EQ(code, one.run({"door.js"}).exit_code);
        EXPECT_EQ(code == 5 ? "" : "Exit " + std::to_string(code) + "\n", one.log());
    }
}

TEST_F(Host, VerboseLogsStartAndExit) {
    inst.write_lib("0");
    EXPECT_EQ(0, inst.run({"-V", "door.js"}).exit_code);
    // Without a dropfile the name is empty and the socket is -1.
    EXPECT_EQ("Start " + inst.path("door.js") + "  dropfile=  socket=-1\nExit 0\n", inst.log());
}

TEST_F(Host, RunErrors) {
    const struct {
        const char* lib;
        const char* log_start;  // the first line of the error text
    } cases[] = {
        {"throw new Error('x')", "Runtime error: Error: x\n|    at "},
        {"throw 'x'", "Runtime error: x\nExit 2\n"},
        {"throw {}", "Runtime error: undefined\nExit 2\n"},
        {"throw {stack: 'custom'}", "Runtime error: custom\nExit 2\n"},
        {"throw 42", "Runtime error: 42\nExit 2\n"},
        {"1 +", "Runtime error: SyntaxError: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lib);
        // The cases share one directory, so the log of the case before has to go first.
        std::remove(inst.path("QOVA.LOG").c_str());
        inst.write_lib(c.lib);
        RunResult r = inst.run({"door.js"});
        EXPECT_EQ(2, r.exit_code);
        std::string log = inst.log();
        // Position 0 means the log starts with this text; what follows, such as the rest of a
        // stack trace, is left open.
        EXPECT_EQ(0u, log.find(c.log_start)) << log;
        EXPECT_NE(std::string::npos, log.find("Exit 2\n")) << log;
        // The local screen shows the text between CR LF pairs.
        std::string first = std::string(c.log_start).substr(15);
        // "Runtime error: " is 15 characters. For "Runtime error: x\nExit 2\n" that leaves
        // "x\nExit 2\n", and this cuts it to "x", so the output must start with CR LF and "x".
        first = first.substr(0, first.find('\n'));
        EXPECT_EQ(0u, r.out.find("\r\n" + first)) << r.out;
    }
}

TEST_F(Host, NoLocalScreenKeepsRunErrorOffStdout) {
    inst.write_lib("throw 'x'");
    RunResult r = inst.run({"-N", "door.js"});
    EXPECT_EQ(2, r.exit_code);
    EXPECT_EQ("", r.out);
}

// Reading the stack for the report throws again, which makes it a fatal error with exit code 3,
// not the 2 of an ordinary run error.
TEST_F(Host, ThrowingStackGetterIsFatal) {
    inst.write_lib("var e = {}; Object.defineProperty(e, 'stack', {get: function () { throw 1; }}); throw e;");
    RunResult r = inst.run({"door.js"});
    EXPECT_EQ(3, r.exit_code);
    EXPECT_NE(std::string::npos, r.out.find("\r\nDoor engine fatal error - returning to the BBS.\r\n"));
    EXPECT_EQ(0u, inst.log().find("FATAL (duktape): ")) << inst.log();
}

TEST_F(Host, UsageText) {
    // No arguments, options without a script, a help switch before a script, an unknown option and
    // an empty script name all lead to the same text.
    const std::vector<std::vector<std::string>> cases = {{}, {"-V"}, {"-L", "-?", "door.js"}, {"-H"}, {""}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size());
        inst.write_lib("0");
        RunResult r = inst.run(args);
        EXPECT_EQ(1, r.exit_code);
        EXPECT_EQ(0u, r.out.find(kUsage)) << r.out;
        // The -1 leaves out the terminating zero that sizeof counts. Two more lines must follow
        // the usage text; their wording is not checked.
        EXPECT_EQ(2, std::count(r.out.begin() + sizeof kUsage - 1, r.out.end(), '\n'));
    }
    EXPECT_FALSE(inst.exists("QOVA.LOG"));
}

TEST_F(Host, ScriptNotFound) {
    inst.write_lib("0");
    ::mkdir(inst.path("adir").c_str(), 0755);
    // A directory of the right name is refused just like a missing file.
    for (std::string name : {"missing.js", "adir"}) {
        std::remove(inst.path("QOVA.LOG").c_str());
        RunResult r = inst.run({name});
        EXPECT_EQ(1, r.exit_code);
        EXPECT_EQ("QOVA: script not found: " + inst.path(name) + "\n", r.out);
        EXPECT_EQ("Script not found: " + inst.path(name) + "\n", inst.log());
    }
}

// Needs a file system that tells "lib" from "LIB". The library's own 6 as exit code shows that it
// ran.
TEST_F(Host, LibraryDirectoryFallsBackToUpperCase) {
    inst.write_lib("6", "LIB");
    EXPECT_EQ(6, inst.run({"door.js"}).exit_code);
}

TEST_F(Host, MissingLibrary) {
    RunResult r = inst.run({"door.js"});
    EXPECT_EQ(1, r.exit_code);
    // The message names the upper-case path, the fallback, even though neither directory exists.
    std::string want = inst.dir() + "/LIB/qova.js";
    EXPECT_EQ("QOVA: missing " + want + "\n", r.out);
    EXPECT_EQ("Missing " + want + "\n", inst.log());
}

// The failure comes from the library, which is deliberately not written.
TEST_F(Host, QuietWritesNoLogEvenOnFailure) {
    RunResult r = inst.run({"-Q", "door.js"});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_NE(std::string::npos, r.out.find("QOVA: missing"));
    EXPECT_FALSE(inst.exists("QOVA.LOG"));
}

// A directory cannot be opened for writing even by root, so the log fails whoever runs the test.
// The script's error must still reach the screen and the exit code.
TEST_F(Host, UnwritableLogChangesNothing) {
    ::mkdir(inst.path("QOVA.LOG").c_str(), 0755);  // a directory where the log should be
    inst.write_lib("__n.log('x'); throw 'y'");
    RunResult r = inst.run({"door.js"});
    EXPECT_EQ(2, r.exit_code);
    EXPECT_EQ("\r\ny\r\n", r.out);
}

// Options after the script name belong to the script, so "-V" arrives as an argument. The empty
// last argument is kept: three items joined by commas end in a bare comma. The library returns 9
// if any check fails.
TEST_F(Host, Globals) {
    inst.write_lib(
        "var ok = __qova_script === " "'" + inst.path("door.js") + "'" +
        " && __qova_args.length === 3 && __qova_args.join(',') === '-V,a,' &&"
        " typeof __n.log === 'function' && typeof __qova_info === 'string';"
        " ok ? 0 : 9");
    EXPECT_EQ(0, inst.run({"door.js", "-V", "a", ""}).exit_code);
}

TEST_F(Host, ScriptPathIsMadeAbsolute) {
    inst.write_file("sub/door.js", "");
    inst.write_lib("__n.log(__qova_script); 0");
    RunOptions o;
    o.cwd = inst.path("sub");
    // Relative to the working directory "sub" this goes up and down again, and the script must see
    // the path without its "." and ".." steps.
    o.args = {"./../sub/./door.js"};
    EXPECT_EQ(0, inst.run(o).exit_code);
    EXPECT_EQ(inst.path("sub/door.js") + "\n", inst.log());
}

// The character U+00E9 is logged as the single byte E9, and the euro sign, which has no such byte,
// as "?". The line after the "\n" carries no stamp, hence "|b". The last value is log.length, 1,
// which becomes the exit code and adds "Exit 1".
TEST_F(Host, LogNative) {
    inst.write_lib("var log = __n.log; log(); log(5); log('\\u00e9\\u20ac'); log('a\\nb'); log.length");
    EXPECT_EQ(1, inst.run({"door.js"}).exit_code);
    EXPECT_EQ("undefined\n5\n\xE9?\na\n|b\nExit 1\n", inst.log());
}

TEST_F(Host, LibrarySourceBytes) {
    // CR LF and lone CR line ends arrive as LF (a line continuation in a
    // string shows it), each byte 0x80-0xFF as one character, and the last
    // line needs no end.
    inst.write_lib("var s = 'a\\\r\nb';\r\nvar t = '\xE9';\rvar u = 'c\\\rd';\r"
                   "(s === 'ab' && u === 'cd' && t.length === 1 && t.charCodeAt(0) === 0xE9) ? 4 : 9");
    EXPECT_EQ(4, inst.run({"door.js"}).exit_code);
}

// The UTF-16 sources contain zero bytes, so their length of 6 is given explicitly: a two-byte mark
// and two characters, "42" or "43". The literals are split because a digit right after "\0" or
// "\xFE" would be read as part of the escape.
TEST_F(Host, LibraryWithByteOrderMark) {
    const struct {
        std::string lib;
        int want;
    } cases[] = {
        {"\xEF\xBB\xBF'\xC3\xA9\xE2\x82\xAC'.charCodeAt(0) + '\xC3\xA9\xE2\x82\xAC'.charCodeAt(1) - 200", 0xE9 + '?' - 200},
        {std::string("\xFF\xFE" "4\0" "2\0", 6), 42},
        {std::string("\xFE\xFF\0" "4\0" "3", 6), 43},
    };
    // In the UTF-8 case the two characters arrive as 233 and "?" (63). Their sum, 296, would be
    // cut to 255 as an exit code, so 200 is taken off and 96 is expected.
    for (const auto& c : cases) {
        inst.write_lib(c.lib);
        EXPECT_EQ(c.want, inst.run({"door.js"}).exit_code);
    }
}

TEST_F(Host, NativesInRegistrationOrder) {
    // Object.keys lists the functions in the order they were added, so moving a registration fails
    // this test as surely as removing one.
    const char* names =
        "fopen,fclose,fread,freadln,fwrite,fseek,ftell,fsize,ftrunc,fflush,flock,ferr,"
        "exists,isdir,remove,rename,copy,psize,pdate,mkdir,dir,readfile,fullpath,sleep,ticks,"
        "cwrite,local,cread,online,hangup,title,log,getenv,newglobal,compile,"
        "net_open,net_connect,net_tls,net_send,net_recv,net_poll,net_close,net_connected,net_error,exec";
    // Matched to the names by position: the eleventh, 4, is the parameter count of flock. A new
    // native needs an entry at the same place in both lists.
    const char* counts = "2,1,2,1,2,2,1,1,2,1,4,0,1,1,1,2,2,1,1,1,1,1,1,1,0,1,1,1,0,0,1,1,1,1,3,0,4,2,2,3,3,1,1,1,1";
    inst.write_lib(std::string("var k = Object.keys(__n);") +
                   "var c = k.map(function (n) { return __n[n].length; });" +
                   "__n.log(k.join(',')); __n.log(c.join(',')); 9");
    EXPECT_EQ(9, inst.run({"door.js"}).exit_code);
    EXPECT_EQ(std::string(names) + "\n" + counts + "\nExit 9\n", inst.log());
}
