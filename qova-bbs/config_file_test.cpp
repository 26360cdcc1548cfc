/*
 * Checks that TOML text becomes the expected ServerConfig and that mistakes in it produce the
 * expected messages. The fixture builds one scratch directory and one secret hash before the first
 * test; fill() puts both into a test's text, and errors_of() parses that text and joins the errors
 * into one string to compare. Tests that need another base directory, the separate messages or a
 * file on disk call parse_server_config or read_server_config themselves. Most messages are
 * compared whole, so a change to the parser's wording, line numbers or order of reporting has to
 * be made here too. The tests share the scratch directory, so none may alter what another relies
 * on in it.
 */
#include "config_file.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "secret.h"

namespace fs = std::filesystem;

namespace {

// A good file's first eight lines; each case below adds its own from line 9,
// where [server] is still the open table.
const char kBase[] =
    "[[listen]]\n"                  // 1
    "protocol = \"telnet\"\n"       // 2
    "port = 2323\n"                 // 3
    "[[door]]\n"                    // 4
    "name = \"guess\"\n"            // 5
    "script = \"doors/guess.js\"\n" // 6
    "[server]\n"                    // 7
    "nodes_dir = \"nodes\"\n";      // 8

// A scratch directory laid out as a door server's: doors/guess.js,
// doors/chat.js and an empty work/, shared by the tests here, with one
// secret's hash made once (hashing is slow on purpose).
struct ConfigFile : testing::Test {
    // Static because SetUpTestSuite runs before any fixture object exists, and each test gets a
    // fresh object. Tests may add to the directory, as the one that makes etc/ does, but must
    // leave doors/ and work/ as they are.
    static std::string dir;
    static std::string hash;  // of "s3cret"

    // Runs once, ahead of the first test. The directories come before the script files because an
    // ofstream does not create missing parents.
    static void SetUpTestSuite() {
        // An array and not a pointer to a literal: mkdtemp writes the name it picked over the six
        // X's in place.
        char tmpl[] = "/tmp/qova-config-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        fs::create_directories(dir + "/doors");
        fs::create_directories(dir + "/work");
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before any test looks for it.
        std::ofstream(dir + "/doors/guess.js") << "writeln('guess');\n";
        std::ofstream(dir + "/doors/chat.js") << "writeln('chat');\n";
        hash = hash_secret("s3cret");
        // A failed hash stops the setup here, where the cause is plain, and not later as a wrong
        // message in each test that fills in "#".
        ASSERT_FALSE(hash.empty());
    }
    // Removes the whole tree, including what single tests added to it.
    static void TearDownTestSuite() { fs::remove_all(dir); }

    // `text` with "@" standing for the scratch directory and "#" for the hash.
    static std::string fill(std::string text) {
        // Any "@" or "#" counts, wherever it stands, so text passed through here can hold neither
        // a TOML comment nor a literal "@".
        for (size_t at = 0; (at = text.find_first_of("@#", at)) != std::string::npos;) {
            const std::string& with = text[at] == '@' ? dir : hash;
            text.replace(at, 1, with);
            // Steps over what was just put in, so that an "@" or "#" inside it is not replaced in
            // turn. With a directory name of 23 characters, "@/doors" is replaced at 0 and the
            // search goes on at 23, the slash.
            at += with.size();
        }
        return text;
    }
    // Reads `text` as "s.toml" in the scratch directory: the errors, one a line.
    static std::string errors_of(const std::string& text, ServerConfig* out = nullptr,
                                 std::vector<std::string>* warnings = nullptr) {
        // A fresh report for each call: the parser adds to the one it is given, so a reused one
        // would carry old errors along.
        ServerConfig config;
        ConfigReport report;
        const bool good = parse_server_config(text, "s.toml", dir, config, report);
        // Holds the return value to its promise in each test that comes through here: true exactly
        // when there are no errors. Warnings play no part in it.
        EXPECT_EQ(good, report.errors.empty());
        std::string all;
        // Each error ends in a line end, so no errors gives "" and two give "a\nb\n". Expected
        // strings must therefore end in "\n" as well.
        for (const std::string& e : report.errors) all += e + "\n";
        // Copied after errors too; a caller that wants a complete configuration must also check
        // that the result is "".
        if (out) *out = config;
        if (warnings) *warnings = report.warnings;
        return all;
    }
};
// Static members that are not inline need one definition outside the class, or the program does
// not link.
std::string ConfigFile::dir;
std::string ConfigFile::hash;

// Keeps the sample file and the parser in step: a key, default or message changed on one side
// alone fails here. It parses text and not the file itself because the base directory has to be
// the source root, while the sample lies one level down in qova-bbs/.
TEST_F(ConfigFile, SampleFileReadsIntoTheModel) {
    // The sample sits beside the installed programs, with the sample doors
    // in doors/: the source tree has the same layout.
    std::ifstream in(QOVA_SOURCE_DIR "/qova-bbs/door-server.toml");
    std::stringstream read;
    read << in.rdbuf();
    const std::string text = read.str();
    ServerConfig c;
    ConfigReport report;
    const bool good = parse_server_config(text, "door-server.toml", QOVA_SOURCE_DIR, c, report);

    // Its run_as user exists only where the server is set up.
    std::vector<std::string> want_errors;
    // getpwnam gives null for an unknown user, so the same test passes on a machine with a "qova"
    // account (no errors) and on one without it (exactly one).
    if (!getpwnam("qova")) {
        // The line number is the count of line ends before the first "run_as =", plus one, so the
        // sample can gain or lose lines above it. That exact spelling must stay in the sample, and
        // must not turn up earlier, say in a comment.
        const auto line = std::count(text.begin(), text.begin() + long(text.find("run_as =")), '\n') + 1;
        want_errors.push_back("door-server.toml:" + std::to_string(line) + ": run_as: no user \"qova\" on this system");
    }
    // Compares the whole list, so an unexpected second error fails as surely as a missing one.
    EXPECT_EQ(want_errors, report.errors);
    EXPECT_EQ(want_errors.empty(), good);
    EXPECT_TRUE(report.warnings.empty());

    EXPECT_EQ("door-server.toml", c.source);
    EXPECT_EQ("/var/lib/qova/nodes", c.nodes_dir);
    EXPECT_EQ("", c.host);
    EXPECT_EQ("Guest", c.default_user);
    EXPECT_EQ(BbsCharset::Auto, c.charset);

    // ASSERT and not EXPECT where a size is checked ahead of indexing: it leaves the test at once,
    // while EXPECT would go on and read past the end of a shorter vector.
    ASSERT_EQ(2u, c.listeners.size());
    EXPECT_EQ(ListenProtocol::Rlogin, c.listeners[0].protocol);
    EXPECT_EQ("127.0.0.1", c.listeners[0].address);
    EXPECT_EQ(513, c.listeners[0].port);
    EXPECT_FALSE(c.listeners[0].proxy);
    EXPECT_FALSE(c.listeners[0].login);
    EXPECT_EQ(ListenProtocol::Telnet, c.listeners[1].protocol);
    EXPECT_EQ(2323, c.listeners[1].port);
    EXPECT_TRUE(c.listeners[1].login);

    ASSERT_EQ(1u, c.doors.size());
    const DoorEntry& d = c.doors[0];
    EXPECT_EQ("guess", d.name);
    EXPECT_EQ("Guess the Number", d.title);
    EXPECT_EQ(QOVA_SOURCE_DIR "/doors/guess.js", d.script);
    EXPECT_TRUE(d.args.empty());
    EXPECT_EQ("", d.dir);
    EXPECT_EQ(10, d.nodes);
    EXPECT_EQ(30, d.minutes);
    EXPECT_EQ(10, d.level);
    EXPECT_FALSE(d.ansi_required);
    // [limits] for every door, the door's own [door.limits] over it.
    EXPECT_EQ(600u, d.limits.cpu_seconds);
    EXPECT_EQ(256u, d.limits.memory_mb);
    EXPECT_EQ(64u, d.limits.open_files);
    EXPECT_EQ(64u, d.limits.processes);

    ASSERT_EQ(1u, c.systems.size());
    const LinkedSystem& s = c.systems[0];
    EXPECT_EQ("Example BBS", s.name);
    EXPECT_EQ("EXBBS", s.tag);
    // The extra parentheses are for the preprocessor, which would take the comma inside the braces
    // as the start of another macro argument. The one-element list for the doors below has no
    // comma and needs none.
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1", "192.0.2.0/24"}), s.addresses);
    EXPECT_EQ(SecretHashKind::Good, secret_hash_kind(s.secret_hash));
    EXPECT_EQ(FieldOrder::NameFirst, s.order);
    EXPECT_EQ(std::vector<std::string>{"guess"}, s.doors);
    EXPECT_EQ(20, s.max_callers);

    // One door and one system here show the singular forms; the test of a good file with two of
    // each shows the plurals.
    EXPECT_EQ("2 listeners, 1 door, 1 linked system", config_summary(c));
}

TEST_F(ConfigFile, EveryMistakeNamesItsLineAndKey) {
    const char kSystem[] = "[[system]]\nname = \"Ex\"\ntag = \"EX\"\naddresses = [\"127.0.0.1\"]\nsecret_hash = \"#\"\n";
    // Limits are tried just outside their range: 33 letters for a door name of at most 32, nine
    // for a tag of at most 8, 0 and 1000 for nodes from 1 to 999. A new case needs line numbers
    // counted from 9, and a trailing space in `want` only if the rest of the message is to be left
    // open.
    const struct {
        std::string added;  // from line 9 on
        const char* want;   // the errors, one a line; "@" is the scratch directory
    } cases[] = {
        // [server]
        {"nodes_dirr = \"x\"", "s.toml:9: unknown key \"nodes_dirr\" in [server]"},
        {"charset = \"latin1\"", "s.toml:9: charset must be auto, utf8 or cp437, not \"latin1\""},
        {"run_as = \"no-such-user-here\"", "s.toml:9: run_as: no user \"no-such-user-here\" on this system"},
        {"host = \"doors/guess.js\"", "s.toml:9: host is not an executable file: @/doors/guess.js"},
        {"default_user = \"   \"", "s.toml:9: default_user must not be blank"},
        {"default_user = \"Eve\\r\\n99\"", "s.toml:9: default_user must not hold control characters"},
        // In line order, though the keys are visited in another.
        {"run_as = \"no-such-user-here\"\ncharset = 1",
         "s.toml:9: run_as: no user \"no-such-user-here\" on this system\ns.toml:10: charset must be a string"},
        {"[serverr]\nx = 1", "s.toml:9: unknown table [serverr]"},
        // [[listen]]
        {"[[listen]]\nprot = \"telnet\"\nport = 1",
         "s.toml:9: listener: protocol is missing: rlogin or telnet\ns.toml:10: unknown key \"prot\" in [[listen]]"},
        {"[[listen]]\nprotocol = \"ssh\"\nport = 22", "s.toml:10: listener: protocol must be rlogin or telnet, not \"ssh\""},
        {"[[listen]]\nprotocol = \"telnet\"", "s.toml:9: listener: port is missing"},
        {"[[listen]]\nprotocol = \"telnet\"\nport = 65536", "s.toml:11: listener: port must be between 0 and 65535"},
        {"[[listen]]\nprotocol = \"telnet\"\nport = -1", "s.toml:11: listener: port must be between 0 and 65535"},
        {"[[listen]]\nprotocol = \"telnet\"\nport = \"23\"", "s.toml:11: listener: port must be a whole number"},
        {"[[listen]]\nprotocol = \"telnet\"\naddress = \"localhost\"\nport = 1",
         "s.toml:11: listener: address must be a numeric IPv4 or IPv6 address, not \"localhost\""},
        {"[[listen]]\nprotocol = \"telnet\"\nport = 2323",
         "s.toml:9: listener: port 2323 on 127.0.0.1 is already taken by the listener at line 1"},
        {"[[listen]]\nprotocol = \"rlogin\"\nport = 513\nlogin = true",
         "s.toml:12: listener: login is for telnet listeners: an rlogin caller arrives with a name"},
        {"[[listen]]\nprotocol = \"telnet\"\nport = 1\nproxy = \"yes\"", "s.toml:12: listener: proxy must be true or false"},
        {"[listen]\nport = 1", "s.toml:9:1: "},  // the library's own: [[listen]] came first
        // [[door]] and the limits
        {"[[door]]\nscript = \"doors/chat.js\"", "s.toml:9: door: name is missing"},
        {"[[door]]\nname = \"chat\"", "s.toml:9: door \"chat\": script is missing"},
        {"[[door]]\nname = \"gu ess\"\nscript = \"doors/chat.js\"",
         "s.toml:10: door \"gu ess\": name must be letters, digits, '-' and '_'"},
        {"[[door]]\nname = \"xtrn=chat\"\nscript = \"doors/chat.js\"",
         "s.toml:10: door \"xtrn=chat\": name must be letters, digits, '-' and '_'"},
        {"[[door]]\nname = \"" + std::string(33, 'a') + "\"\nscript = \"doors/chat.js\"",
         "s.toml:10: door \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\": name must be at most 32 characters"},
        {"[[door]]\nname = \"GUESS\"\nscript = \"doors/chat.js\"",
         "s.toml:10: door \"GUESS\": name already used by the door at line 4"},
        {"[[door]]\nname = \"chat\"\nscript = \"doors/nope.js\"", "s.toml:11: door \"chat\": script not found: @/doors/nope.js"},
        {"[[door]]\nname = \"chat\"\nscript = \"doors\"", "s.toml:11: door \"chat\": script is not a regular file: @/doors"},
        {"[[door]]\nname = \"chat\"\nscript = \"doors/chat.js\"\ndir = \"nowhere\"",
         "s.toml:12: door \"chat\": dir not found: @/nowhere"},
        {"[[door]]\nname = \"chat\"\nscript = \"doors/chat.js\"\ndir = \"doors/chat.js\"",
         "s.toml:12: door \"chat\": dir is not a directory: @/doors/chat.js"},
        {"[[door]]\nname = \"chat\"\nscript = \"doors/chat.js\"\nnodes = 0",
         "s.toml:12: door \"chat\": nodes must be between 1 and 999"},
        {"[[door]]\nname = \"chat\"\nscript = \"doors/chat.js\"\nnodes = 1000",
         "s.toml:12: door \"chat\": nodes must be between 1 and 999"},
        {"[[door]]\nname = \"chat\"\nscript = \"doors/chat.js\"\nminutes = 2.5",
         "s.toml:12: door \"chat\": minutes must be a whole number"},
        {"[[door]]\nname = \"chat\"\nscript = \"doors/chat.js\"\nlevel = 2147483648",
         "s.toml:12: door \"chat\": level must be between 0 and 2147483647"},
        {"[[door]]\nname = \"chat\"\nscript = \"doors/chat.js\"\nansi_required = \"yes\"",
         "s.toml:12: door \"chat\": ansi_required must be true or false"},
        {"[[door]]\nname = \"chat\"\nscript = \"doors/chat.js\"\nargs = [\"-x\", 2]",
         "s.toml:12: door \"chat\": args must be a list of strings: [\"a\", \"b\"]"},
        {"[[door]]\nname = \"chat\"\nscript = \"doors/chat.js\"\ntitle = \"\\u001b[31mChat\"",
         "s.toml:12: door \"chat\": title must not hold control characters"},
        {"[[door]]\nname = \"chat\"\nscript = \"doors/chat.js\"\nlimits = 5",
         "s.toml:12: door \"chat\": limits must be a table: [door.limits]"},
        // [door.limits] belongs to the door above it: guess, at line 4.
        {"[door.limits]\nmemory_mb = -1", "s.toml:10: door \"guess\": limits.memory_mb must be between 0 and 1000000000"},
        {"[door.limits]\nmemory = 64", "s.toml:10: unknown key \"memory\" in [door.limits]"},
        {"[limits]\ncpu_seconds = \"600\"", "s.toml:10: limits.cpu_seconds must be a whole number"},
        {"[limits]\nfiles = 1", "s.toml:10: unknown key \"files\" in [limits]"},
        // [[system]]: lines 9-13 are a good one
        {kSystem + std::string("secret = \"hunter2\""),
         "s.toml:14: system \"Ex\": secret is never kept in the clear: put its hash in secret_hash "
         "(qova-bbs --hash-secret makes one)"},
        {kSystem + std::string("doors = [\"gues\", \"guess\"]"), "s.toml:14: system \"Ex\": doors: no door named \"gues\""},
        {kSystem + std::string("doors = [\"Guess\"]"), "s.toml:14: system \"Ex\": doors: no door named \"Guess\""},
        {kSystem + std::string("doors = []"),
         "s.toml:14: system \"Ex\": doors is empty: list door names, or [\"*\"] for every door"},
        {kSystem + std::string("doors = [\"*\", \"guess\"]"), "s.toml:14: system \"Ex\": \"*\" in doors stands alone: it is every door"},
        {kSystem + std::string("order = \"secret-first\""),
         "s.toml:14: system \"Ex\": order must be name-first or password-first, not \"secret-first\""},
        {kSystem + std::string("max_callers = 0"), "s.toml:14: system \"Ex\": max_callers must be between 1 and 999"},
        {kSystem + std::string("[[system]]\nname = \"Ex2\"\ntag = \"ex\"\naddresses = [\"::1\"]\nsecret_hash = \"#\""),
         "s.toml:16: system \"Ex2\": tag \"ex\" already used by the system at line 9"},
        {"[[system]]\nname = \"Ex\"\ntag = \"EX-BBS\"\naddresses = [\"127.0.0.1\"]\nsecret_hash = \"#\"",
         "s.toml:11: system \"Ex\": tag must be 1 to 8 letters or digits"},
        {"[[system]]\nname = \"Ex\"\ntag = \"EXAMPLEBB\"\naddresses = [\"127.0.0.1\"]\nsecret_hash = \"#\"",
         "s.toml:11: system \"Ex\": tag must be 1 to 8 letters or digits"},
        {"[[system]]\nname = \"Ex\"\ntag = \"EX\"\naddresses = [\"10.0.0.0/8\", \"example.com\", \"10.0.0.0/33\", "
         "\"::1/129\", \"::/0\", \"10.0.0.0/\", \"10.0.0.1/8x\"]\nsecret_hash = \"#\"",
         "s.toml:12: system \"Ex\": addresses: \"example.com\" is not an IPv4 or IPv6 address or CIDR range\n"
         "s.toml:12: system \"Ex\": addresses: \"10.0.0.0/33\": the prefix length of an IPv4 range is 0 to 32\n"
         "s.toml:12: system \"Ex\": addresses: \"::1/129\": the prefix length of an IPv6 range is 0 to 128\n"
         "s.toml:12: system \"Ex\": addresses: \"10.0.0.0/\": the prefix length of an IPv4 range is 0 to 32\n"
         "s.toml:12: system \"Ex\": addresses: \"10.0.0.1/8x\": the prefix length of an IPv4 range is 0 to 32"},
        {"[[system]]\nname = \"Ex\"\ntag = \"EX\"\naddresses = \"127.0.0.1\"\nsecret_hash = \"#\"",
         "s.toml:12: system \"Ex\": addresses must be a list of strings: [\"a\", \"b\"]"},
        {"[[system]]\nname = \"Ex\"\ntag = \"EX\"\naddresses = [\"127.0.0.1\"]",
         "s.toml:9: system \"Ex\": secret_hash is missing (qova-bbs --hash-secret makes one)"},
        // The sample's placeholder, copied as it stood: a salt and no hash.
        {"[[system]]\nname = \"Ex\"\ntag = \"EX\"\naddresses = [\"127.0.0.1\"]\nsecret_hash = \"$y$j9T$...\"",
         "s.toml:13: system \"Ex\": secret_hash is not a complete crypt(3) hash (qova-bbs --hash-secret makes one)"},
        {"[[system]]\nname = \"Ex\"",
         "s.toml:9: system \"Ex\": tag is missing\n"
         "s.toml:9: system \"Ex\": addresses is missing: where the system connects from\n"
         "s.toml:9: system \"Ex\": secret_hash is missing (qova-bbs --hash-secret makes one)"},
        {"[[system]]\nname = \"Ex\"\ntag = \"EX\"\naddresses = [\"127.0.0.1\"]\nsecret_hash = \"#\"\nsecret = \"#\"\n"
         "dors = [\"guess\"]",
         "s.toml:14: system \"Ex\": secret is never kept in the clear: put its hash in secret_hash "
         "(qova-bbs --hash-secret makes one)\n"
         "s.toml:15: unknown key \"dors\" in [[system]]"},
    };
    for (const auto& c : cases) {
        // Prints the added text with a failure. The checks below are EXPECTs, so the loop goes on
        // and one run shows each case that fails.
        SCOPED_TRACE(c.added);
        const std::string got = errors_of(fill(kBase + c.added + "\n"));
        const std::string want = fill(c.want);
        // A `want` ending in a space is only the start of the message. rfind with position 0 can
        // match nowhere but at the front, so a result of 0 means "starts with".
        if (want.back() == ' ')  // the library's message: its place only
            EXPECT_EQ(0u, got.rfind(want, 0)) << got;
        else
            EXPECT_EQ(want + "\n", got);
    }
}

TEST_F(ConfigFile, ReportsEveryMistakeInTheFileAtOnce) {
    const std::string text =
        "[server]\n"
        "run_as = \"no-such-user-here\"\n"                  // 2: and no nodes_dir
        "[[listen]]\n"
        "protocol = \"telnet\"\n"
        "port = 99999\n"                                    // 5
        "[[door]]\n"
        "name = \"chat\"\n"
        "script = \"doors/chat.js\"\n"
        "nodes = 0\n"                                       // 9
        "[[door]]\n"
        "name = \"chat\"\n"                                 // 11
        "script = \"doors/chat.js\"\n"
        "[[system]]\n"
        "name = \"Ex\"\n"
        "tag = \"EX\"\n"
        "addresses = [\"127.0.0.1\"]\n"
        "secret_hash = \"#\"\n"
        "doors = [\"chat\", \"poker\"]\n";                  // 18
    EXPECT_EQ("s.toml:1: nodes_dir is missing from [server]\n"
              "s.toml:2: run_as: no user \"no-such-user-here\" on this system\n"
              "s.toml:5: listener: port must be between 0 and 65535\n"
              "s.toml:9: door \"chat\": nodes must be between 1 and 999\n"
              "s.toml:11: door \"chat\": name already used by the door at line 6\n"
              "s.toml:18: system \"Ex\": doors: no door named \"poker\"\n",
              errors_of(fill(text)));

    // Nothing at all: what is missing, about the file as a whole.
    EXPECT_EQ("s.toml: no [server] table: it must name nodes_dir\n"
              "s.toml: no [[listen]] table: the server needs at least one listener\n"
              "s.toml: no [[door]] table: the server needs at least one door\n",
              errors_of(""));
    // Tables written as the wrong kind of value get one error each. They still count as present,
    // so the "no [[listen]] table" kind of message does not come on top.
    EXPECT_EQ("s.toml:1: unknown key \"prot\"\n"
              "s.toml:2: listen must be written as [[listen]] tables\n"
              "s.toml:3: door must be written as [[door]] tables\n"
              "s.toml:4: server must be a table: [server]\n",
              errors_of("prot = 1\nlisten = [1]\ndoor = \"guess\"\nserver = 2\n"));
}

// Text that is not valid TOML gives exactly one error, since there is nothing to check further.
// parse_server_config is called directly because errors_of() joins the messages with line ends,
// which would hide a line end inside one of them.
TEST_F(ConfigFile, SyntaxErrorsAreTheLibrarysWithLineAndColumn) {
    // Only the place is fixed, not the library's wording. In the first case "nodes_dir = " takes
    // 12 columns, so the missing value is noticed at column 13. The others are a key given twice,
    // an unclosed table header, and a byte that cannot occur in UTF-8, which TOML requires.
    const struct {
        const char* text;
        const char* where;
    } cases[] = {
        {"[server]\nnodes_dir = \n", "s.toml:2:13: "},
        {"[server]\nnodes_dir = \"a\"\nnodes_dir = \"b\"\n", "s.toml:3:"},
        {"[server\n", "s.toml:1:"},
        {"[server]\ncharset = \"\xff\"\n", "s.toml:2:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ServerConfig config;
        ConfigReport report;
        EXPECT_FALSE(parse_server_config(c.text, "s.toml", dir, config, report));
        ASSERT_EQ(1u, report.errors.size());
        EXPECT_EQ(0u, report.errors[0].rfind(c.where, 0)) << report.errors[0];
        // A library message may span lines, but a ConfigReport entry is promised to be a single
        // one.
        EXPECT_EQ(std::string::npos, report.errors[0].find('\n'));
    }
}

// The counterpart of the mistakes: a file without any, with values spelt in unusual but accepted
// ways, to show what the parser makes of them. Where a table leaves out a key, the check shows the
// default.
TEST_F(ConfigFile, GoodFileFillsEveryField) {
    ServerConfig c;
    std::vector<std::string> warnings;
    // run_as and host are looked up on the machine running the tests, so they name things a Unix
    // system can be expected to have: root and /bin/sh.
    const std::string text =
        "[server]\n"
        "nodes_dir = \"/srv/nodes/\"\n"
        "run_as = \"root\"\n"
        "default_user = \"Visitor\"\n"
        "charset = \"utf-8\"\n"
        "host = \"/bin/sh\"\n"
        "[limits]\n"
        "cpu_seconds = 60\n"
        "[[listen]]\n"
        "protocol = \"telnet\"\n"
        "address = \"0:0::1\"\n"
        "port = 0\n"
        "[[listen]]\n"
        "protocol = \"telnet\"\n"
        "port = 0\n"
        "proxy = true\n"
        "[[door]]\n"
        "name = \"Chat_2-b\"\n"
        "script = \"@/doors/chat.js\"\n"
        "args = [\"--fast\", \"two words\"]\n"
        "dir = \"work/\"\n"
        "ansi_required = true\n"
        "[door.limits]\n"
        "cpu_seconds = 0\n"
        "processes = 5\n"
        "[[door]]\n"
        "name = \"guess\"\n"
        "script = \"./doors/../doors/guess.js\"\n"
        "[[system]]\n"
        "name = \"Ex\"\n"
        "tag = \"EX\"\n"
        "addresses = [\"::1\", \"10.0.0.0/8\"]\n"
        "secret_hash = \"#\"\n"
        "order = \"password-first\"\n"
        "doors = [\"*\"]\n"
        "[[system]]\n"
        "name = \"Ex2\"\n"
        "tag = \"EX2\"\n"
        "addresses = [\"127.0.0.1\"]\n"
        "secret_hash = \"#\"\n";
    EXPECT_EQ("", errors_of(fill(text), &c, &warnings));
    EXPECT_TRUE(warnings.empty());
    // An absolute path is not put under the base directory, and loses its trailing slash; "work/"
    // below loses its slash too.
    EXPECT_EQ("/srv/nodes", c.nodes_dir);
    EXPECT_EQ("root", c.run_as);
    EXPECT_EQ("Visitor", c.default_user);
    // The file says "utf-8"; the hyphenated form is accepted along with the "utf8" that the error
    // message lists.
    EXPECT_EQ(BbsCharset::Utf8, c.charset);
    EXPECT_EQ("/bin/sh", c.host);
    ASSERT_EQ(2u, c.listeners.size());
    EXPECT_EQ("::1", c.listeners[0].address);  // one spelling, whatever the file's
    EXPECT_EQ(0, c.listeners[0].port);         // port 0 twice: each gets a free one
    EXPECT_TRUE(c.listeners[1].proxy);
    ASSERT_EQ(2u, c.doors.size());
    EXPECT_EQ("Chat_2-b", c.doors[0].name);
    EXPECT_EQ(dir + "/doors/chat.js", c.doors[0].script);
    EXPECT_EQ((std::vector<std::string>{"--fast", "two words"}), c.doors[0].args);
    EXPECT_EQ(dir + "/work", c.doors[0].dir);
    EXPECT_TRUE(c.doors[0].ansi_required);
    // A door's own 0 lifts the limit [limits] sets; what it leaves out, [limits] gives.
    EXPECT_EQ(0u, c.doors[0].limits.cpu_seconds);
    // Set in the first door's own [door.limits]; the second door must not inherit it, which its 0
    // below confirms.
    EXPECT_EQ(5u, c.doors[0].limits.processes);
    // This door has no limits table of its own, so the 60 from [limits] applies unchanged.
    EXPECT_EQ(60u, c.doors[1].limits.cpu_seconds);
    EXPECT_EQ(0u, c.doors[1].limits.processes);
    // Written as "./doors/../doors/guess.js": the dots are resolved, so the stored path is the
    // plain one.
    EXPECT_EQ(dir + "/doors/guess.js", c.doors[1].script);
    // Not given in the file, so this is the default; the same goes for max_callers of the second
    // system below.
    EXPECT_EQ(4, c.doors[1].nodes);
    ASSERT_EQ(2u, c.systems.size());
    EXPECT_EQ(FieldOrder::PasswordFirst, c.systems[0].order);
    EXPECT_TRUE(c.systems[0].doors.empty());  // "*": every door
    EXPECT_TRUE(c.systems[1].doors.empty());  // none named: every door
    EXPECT_EQ(10, c.systems[1].max_callers);
    EXPECT_EQ("2 listeners, 2 doors, 2 linked systems", config_summary(c));
}

// A complete hash of a weak method must keep working, so a server already set up with one still
// starts and its sysop is told to replace it.
TEST_F(ConfigFile, OldHashMethodIsAWarningNotAnError) {
    // DES: only the first 8 characters of a secret count.
    std::vector<std::string> warnings;
    EXPECT_EQ("", errors_of(fill(kBase + std::string("[[system]]\nname = \"Ex\"\ntag = \"EX\"\n"
                                                    "addresses = [\"127.0.0.1\"]\nsecret_hash = \"abmF1QH4PEr.E\"\n")),
                            nullptr, &warnings));
    // A warning has the word "warning:" after the place, which errors do not, so the two can be
    // told apart when printed together.
    EXPECT_EQ(std::vector<std::string>{"s.toml:13: warning: system \"Ex\": secret_hash is of an old method that is easy "
                                       "to crack; make a new one with qova-bbs --hash-secret"},
              warnings);
}

// The one test that goes through read_server_config. It covers what parsing text cannot: finding
// the base directory from the file's path, looking at the file's permissions, and failing to read.
TEST_F(ConfigFile, ReadsTheFileWithPathsFromItsOwnDirectory) {
    fs::create_directories(dir + "/etc/bin");
    const std::string host = dir + "/etc/bin/qova";
    std::ofstream(host) << "#!/bin/sh\n";
    // A newly written file has no execute permission, and host must be an executable file or the
    // configuration is refused.
    chmod(host.c_str(), 0755);
    const std::string file = dir + "/etc/server.toml";
    std::ofstream(file) << "[server]\nnodes_dir = \"nodes\"\nhost = \"bin/qova\"\n"
                           "[[listen]]\nprotocol = \"telnet\"\nport = 0\n"
                           "[[door]]\nname = \"guess\"\nscript = \"../doors/guess.js\"\ndir = \"../work\"\n";

    // Given relative to the current directory, as a sysop types it.
    const std::string given = fs::relative(file, fs::current_path()).string();
    // Makes sure the test is about a relative path. Such a path climbs out of the current
    // directory and down into the scratch one, yet the paths read must come out absolute and
    // without any "..".
    ASSERT_NE('/', given[0]);
    // The two modes differ only in the read bit for other users, so all checks but the last must
    // come out the same for both.
    for (mode_t mode : {0640, 0644}) {
        SCOPED_TRACE(mode);
        // Sets the mode outright, since the one the file was created with depends on the umask.
        chmod(file.c_str(), mode);
        ServerConfig c;
        ConfigReport report;
        EXPECT_TRUE(read_server_config(given, c, report));
        // The message after << is built only when the check fails, so errors[0] is not touched
        // while the list is empty.
        EXPECT_TRUE(report.errors.empty()) << report.errors[0];
        EXPECT_EQ(given, c.source);
        // No such directory was made, and still there is no error: nodes_dir need not exist when
        // the file is read, unlike a door's script and dir.
        EXPECT_EQ(dir + "/etc/nodes", c.nodes_dir);
        EXPECT_EQ(host, c.host);
        ASSERT_EQ(1u, c.doors.size());
        // Relative to etc/, where the file is, and not to the current directory:
        // "../doors/guess.js" leads up from etc/ to the scratch directory's doors/.
        EXPECT_EQ(dir + "/doors/guess.js", c.doors[0].script);
        EXPECT_EQ(dir + "/work", c.doors[0].dir);
        // Users outside its group may read the hashes: said, but the file is good.
        if (mode == 0640) EXPECT_TRUE(report.warnings.empty());
        else
            EXPECT_EQ(std::vector<std::string>{given + ": warning: every user may read this file, which lists the "
                                                       "linked systems and their secret hashes (chmod o-r " +
                                               given + ")"},
                      report.warnings);
    }

    ServerConfig c;
    ConfigReport report;
    EXPECT_FALSE(read_server_config(dir + "/etc/missing.toml", c, report));
    // The reason is the system's own text for the error, put after the path as it was given.
    EXPECT_EQ(std::vector<std::string>{dir + "/etc/missing.toml: cannot read: No such file or directory"}, report.errors);
    // Reading adds to a report and does not clear it, so without this the first error would still
    // be in the list compared below. The configuration needs no such reset: it is reset by each
    // read.
    report = {};
    // A directory exists but cannot hold a configuration, so it gets a message of its own instead
    // of a failed read.
    EXPECT_FALSE(read_server_config(dir + "/etc", c, report));
    EXPECT_EQ(std::vector<std::string>{dir + "/etc: not a regular file"}, report.errors);
}

}  // namespace
