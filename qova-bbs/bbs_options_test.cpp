/*
 * Checks the command line parser through tables of arguments and expected text. The helper runs
 * one parse and flattens its outcome into a single string, so one comparison covers the fields,
 * the error message and the mode together. A last test looks for the option names in the usage
 * text.
 */
#include "bbs_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The parse of `args` on one line: the outcome and every field, or the error.
std::string parse(std::vector<const char*> args) {
    // The parser starts at argument 1, so a program name has to fill place 0. The empty case thus
    // becomes a count of one, as when the program is started with nothing after its name.
    args.insert(args.begin(), "qova-bbs");
    // Fresh for each call, so fields the arguments do not touch show their defaults, and nothing
    // carries over from one case to the next.
    BbsOptions o;
    std::string error;
    // Only Run goes on to the full list of fields. The server modes show just the file, so a field
    // changed along the way would not be seen in their results.
    switch (parse_bbs_options(int(args.size()), args.data(), o, error)) {
        case BbsParse::Help: return "help";
        case BbsParse::Error: return "error: " + error;
        case BbsParse::Serve: return "serve " + o.config;
        case BbsParse::CheckConfig: return "check " + o.config;
        case BbsParse::HashSecret: return "hash";
        case BbsParse::Run: break;
    }
    // Address and port are joined by a plain colon, without brackets for IPv6: "::1" with the
    // default port reads "::1:2323". A changed default alters nearly every expected line in the
    // first table.
    std::string s = o.address + ":" + std::to_string(o.port) + " user=" + o.user + " level=" + std::to_string(o.level) +
                    " minutes=" + std::to_string(o.minutes) + " nodes=" + std::to_string(o.nodes) + " dir=" + o.dir +
                    " door=" + o.door;
    // Login, charset and door log are added only when they differ from the defaults, which keeps
    // the other expected lines short. Their order is fixed here: login, charset, log, then the
    // door's arguments.
    if (o.login) s += " login";
    if (o.charset != BbsCharset::Auto) s += o.charset == BbsCharset::Utf8 ? " utf8" : " cp437";
    if (o.door_log != DoorLog::Normal) s += o.door_log == DoorLog::Verbose ? " log=verbose" : " log=off";
    // Brackets mark where each argument begins and ends, so one argument with a space cannot pass
    // for two.
    for (const std::string& a : o.door_args) s += " [" + a + "]";
    return s;
}

// Covers the test BBS's options: both ways of giving a value, the edges of the ranges and the
// message for each kind of mistake. The limits are tried on both sides, as with 999 nodes accepted
// and 1000 refused. Giving --door-log twice, first off and then normal, shows that the last value
// holds.
TEST(BbsOptions, ReadsOptionsThenDoorThenDoorArguments) {
    const struct {
        // Without the program name, which the helper puts in front.
        std::vector<const char*> args;
        // Compared as a whole, so the wording of an error message is part of what is tested.
        const char* want;
    } cases[] = {
        {{"door.js"}, "127.0.0.1:2323 user=Guest level=10 minutes=60 nodes=4 dir= door=door.js"},
        {{"--port", "0", "--nodes", "2", "--user", "Jane Caller", "--level", "99", "--minutes", "5", "d.js"},
         "127.0.0.1:0 user=Jane Caller level=99 minutes=5 nodes=2 dir= door=d.js"},
        {{"--port=4000", "--address=0.0.0.0", "--dir=/tmp/n", "d.js"},
         "0.0.0.0:4000 user=Guest level=10 minutes=60 nodes=4 dir=/tmp/n door=d.js"},
        {{"--address", "::1", "d.js"}, "::1:2323 user=Guest level=10 minutes=60 nodes=4 dir= door=d.js"},
        // Everything after the door is the door's, options included.
        {{"d.js", "--port", "9", "-x"}, "127.0.0.1:2323 user=Guest level=10 minutes=60 nodes=4 dir= door=d.js [--port] [9] [-x]"},
        {{"--", "-odd.js", "a"}, "127.0.0.1:2323 user=Guest level=10 minutes=60 nodes=4 dir= door=-odd.js [a]"},
        {{"--nodes", "999", "--port", "65535", "d.js"},
         "127.0.0.1:65535 user=Guest level=10 minutes=60 nodes=999 dir= door=d.js"},
        {{"--login", "--charset", "utf-8", "d.js"},
         "127.0.0.1:2323 user=Guest level=10 minutes=60 nodes=4 dir= door=d.js login utf8"},
        {{"--charset=cp437", "d.js"}, "127.0.0.1:2323 user=Guest level=10 minutes=60 nodes=4 dir= door=d.js cp437"},
        {{"--charset", "latin1", "d.js"}, "error: --charset takes auto, utf8 or cp437"},
        {{"--help"}, "help"},
        {{"--port", "1", "-h", "d.js"}, "help"},
        {{}, "error: no door script given"},
        {{"--port", "2323"}, "error: no door script given"},
        {{"--bogus", "d.js"}, "error: unknown option --bogus"},
        {{"--port"}, "error: --port needs a value"},
        {{"--port", "65536", "d.js"}, "error: --port takes a number from 0 to 65535"},
        {{"--port", "-1", "d.js"}, "error: --port takes a number from 0 to 65535"},
        {{"--port", "80x", "d.js"}, "error: --port takes a number from 0 to 65535"},
        {{"--nodes", "0", "d.js"}, "error: --nodes takes a number from 1 to 999"},
        {{"--nodes", "1000", "d.js"}, "error: --nodes takes a number from 1 to 999"},
        {{"--level", "2147483648", "d.js"}, "error: --level takes a number from 0 to 2147483647"},
        {{"--minutes", "", "d.js"}, "error: --minutes takes a number from 0 to 2147483647"},
        {{"--address", "localhost", "d.js"},
         "error: --address takes a numeric IPv4 or IPv6 address, e.g. 0.0.0.0 or ::1"},
        // The name becomes a dropfile line: a line break would shift every line after it.
        {{"--user", "Eve\r\n99", "d.js"}, "error: --user takes a name of visible characters"},
        {{"--user", "  ", "d.js"}, "error: --user takes a name of visible characters"},
        {{"--dir=", "d.js"}, "error: --dir needs a directory"},
        {{"--door-log", "verbose", "d.js"}, "127.0.0.1:2323 user=Guest level=10 minutes=60 nodes=4 dir= door=d.js log=verbose"},
        {{"--door-log=off", "--door-log", "normal", "d.js"},
         "127.0.0.1:2323 user=Guest level=10 minutes=60 nodes=4 dir= door=d.js"},
        {{"--door-log=off", "d.js"}, "127.0.0.1:2323 user=Guest level=10 minutes=60 nodes=4 dir= door=d.js log=off"},
        {{"--door-log", "-V", "d.js"}, "error: --door-log takes normal, verbose or off"},
        {{"--door-log"}, "error: --door-log needs a value"},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Only for the trace, which is in force until this turn of the loop ends and names the
        // arguments of a failing case. An empty value shows there as nothing but an extra space.
        for (const char* a : c.args) shown += std::string(a) + " ";
        SCOPED_TRACE(shown);
        // A failed EXPECT does not end the test, so the remaining cases still run and one pass
        // reports every mismatch.
        EXPECT_EQ(c.want, parse(c.args));
    }
}

// Covers --config, --check-config and --hash-secret, alone and in conflict. The conflicts are
// tried with the test BBS's option before the mode and after it, because the parser judges them
// only when all options are read. Naming one file in both --config and --check-config is no
// conflict and gives the check.
TEST(BbsOptions, ServerModesTakeNothingButTheirFile) {
    const struct {
        std::vector<const char*> args;
        const char* want;
    } cases[] = {
        {{"--config", "s.toml"}, "serve s.toml"},
        {{"--config=/etc/qova/s.toml"}, "serve /etc/qova/s.toml"},
        {{"--check-config", "s.toml"}, "check s.toml"},
        {{"--config", "s.toml", "--check-config", "s.toml"}, "check s.toml"},
        {{"--hash-secret"}, "hash"},
        {{"--config", "s.toml", "--help"}, "help"},
        // After the door script, they are the door's own arguments.
        {{"d.js", "--config", "s.toml"},
         "127.0.0.1:2323 user=Guest level=10 minutes=60 nodes=4 dir= door=d.js [--config] [s.toml]"},
        {{"--config", "s.toml", "--port", "23"},
         "error: --port cannot be used with --config: the configuration file says everything"},
        {{"--login", "--check-config", "s.toml"},
         "error: --login cannot be used with --check-config: the configuration file says everything"},
        {{"--config", "s.toml", "d.js"},
         "error: --config takes no door script: the configuration file says everything"},
        {{"--config", "a.toml", "--check-config", "b.toml"}, "error: --config and --check-config name different files"},
        {{"--hash-secret", "--user", "Bob"}, "error: --user cannot be used with --hash-secret"},
        {{"--door-log", "off", "--config", "s.toml"},
         "error: --door-log cannot be used with --config: the configuration file says everything"},
        {{"--hash-secret", "--check-config", "s.toml"},
         "error: --hash-secret cannot be used with --config or --check-config"},
        {{"--hash-secret", "secret"}, "error: --hash-secret takes no door script"},
        {{"--config"}, "error: --config needs a value"},
        {{"--check-config="}, "error: --check-config needs a file"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const char* a : c.args) shown += std::string(a) + " ";
        SCOPED_TRACE(shown);
        // The same helper as for the test BBS, so a mode wrongly read as Run would show up as the
        // long list of fields.
        EXPECT_EQ(c.want, parse(c.args));
    }
}

// The list is kept by hand, so a new option has to be added to it before its absence from the
// usage text is noticed.
TEST(BbsOptions, UsageNamesEveryOption) {
    std::string usage = bbs_usage();
    for (const char* o : {"--port", "--address", "--user", "--level", "--minutes", "--nodes", "--dir", "--login", "--charset",
                          "--help", "--config", "--check-config", "--hash-secret", "--door-log"})
        EXPECT_NE(std::string::npos, usage.find(o)) << o;
}

}  // namespace
