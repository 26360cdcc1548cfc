#pragma once
// The test BBS's command line: options first, then the door script and the
// door's own arguments, which are passed on untouched. Or one of the door
// server's: --config FILE (the file says everything, so nothing else may be
// given), --check-config FILE, or --hash-secret.
#include <cstdint>
#include <string>
#include <vector>

#include "server_config.h"

// The version the usage text and the dropfile's BBS line report.
constexpr const char* kBbsVersion = "1.00";
// Nodes one test BBS serves at most.
constexpr int kMaxNodes = 999;

// What each door's qova writes to its QOVA.LOG: its default (warnings and
// errors), everything (qova -V) or nothing (qova -Q).
enum class DoorLog { Normal, Verbose, Off };

struct BbsOptions {
    std::string address = "127.0.0.1";  // numeric IPv4 or IPv6 address to listen on
    int port = 2323;                     // 0: any free port (printed at start)
    std::string user = "Guest";          // every caller's name and alias (without --login)
    bool login = false;                  // ask each caller's name before the door
    BbsCharset charset = BbsCharset::Auto;
    int32_t level = 10;                  // security level
    int32_t minutes = 60;                // time left for each call
    int nodes = 4;
    DoorLog door_log = DoorLog::Normal;
    std::string dir;                     // node directories; empty: "nodes" beside the executable
    std::string door;                    // the door script, as given
    std::vector<std::string> door_args;
    std::string config;                  // --config or --check-config: the server's configuration file
};

enum class BbsParse {
    Run,          // the test BBS with one door
    Serve,        // the door server, as `config` says
    CheckConfig,  // read `config`, report on it and stop
    HashSecret,   // read a secret from standard input and print its hash
    Help,
    Error,
};

// Reads arguments 1..argc-1 into `out`. Help for --help or -h; Error with
// `error` set to one line saying what is wrong.
BbsParse parse_bbs_options(int argc, const char* const* argv, BbsOptions& out, std::string& error);
// The usage text, ending in a line feed.
std::string bbs_usage();
