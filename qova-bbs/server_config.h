#pragma once
// What the server runs: where it listens, the doors it offers and the BBSes
// allowed to send it callers. The test mode builds one from its command line
// (one telnet listener, one door, no linked systems); the server mode reads
// one from a configuration file (config_file.h).
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

enum class ListenProtocol { Telnet, Rlogin };

struct Listener {
    ListenProtocol protocol = ListenProtocol::Telnet;
    std::string address = "127.0.0.1";  // numeric IPv4 or IPv6 address
    int port = 2323;                    // 0: any free port (logged at start)
    bool proxy = false;                 // each connection starts with a PROXY protocol v2 header
    // Telnet callers: ask each caller's name before the door (otherwise
    // every caller is the server's default user).
    bool login = false;
};

// Limits the kernel holds a door process to; 0 leaves a limit as it was.
struct DoorLimits {
    uint64_t cpu_seconds = 0;
    uint64_t memory_mb = 0;   // address space
    uint64_t open_files = 0;
    uint64_t processes = 0;   // of the user the door runs as
};

// How the door's CP437 reaches a caller: translated to UTF-8 for terminals
// that want it (chosen from the terminal type), or always, or never.
enum class BbsCharset { Auto, Utf8, Cp437 };

struct DoorEntry {
    std::string name;               // what callers and linked systems ask for: "guess"
    std::string title;              // shown in the door menu; the name when empty
    std::string script;             // absolute path of the door script
    std::vector<std::string> args;  // the door's own arguments
    std::string dir;                // working directory; empty: the node's directory
    int nodes = 4;                  // callers in this door at once
    int32_t minutes = 60;           // time for each call
    int32_t level = 10;             // security level in the dropfile
    bool ansi_required = false;     // callers whose terminal shows no ANSI are told and sent back
    DoorLimits limits;
};

// How a linked BBS orders the first two fields of its rlogin request.
enum class FieldOrder {
    NameFirst,      // the RFC's: client user = the caller's name, server user = the secret
    PasswordFirst,  // client user = the secret, server user = the caller's name
};

struct LinkedSystem {
    std::string name;                    // "Example BBS", for the log
    std::string tag;                     // short, letters and digits: added to each caller's name
    std::vector<std::string> addresses;  // addresses or CIDR ranges it may connect from
    std::string secret_hash;             // crypt(3) hash of the secret it sends
    FieldOrder order = FieldOrder::NameFirst;
    std::vector<std::string> doors;      // door names it may use; empty: all of them
    int max_callers = 10;                // its callers in doors at once
};

struct ServerConfig {
    std::string source;                 // the configuration file, for messages; empty in test mode
    std::vector<Listener> listeners;
    std::vector<DoorEntry> doors;       // in the door menu's order
    std::vector<LinkedSystem> systems;
    std::string host;                   // the door host executable, absolute
    std::vector<std::string> host_options;  // given to every door's host before the script: "-V", "-Q"
    std::string nodes_dir;              // parent of the node directories, absolute, no trailing "/"
    std::string run_as;                 // when started as root: the user doors run as
    std::string default_user = "Guest"; // a telnet caller's name without a login
    BbsCharset charset = BbsCharset::Auto;
    int negotiation_ms = 500;           // how long a telnet client may take to answer the opening
    int handshake_ms = 10000;           // how long an rlogin client may take to send its request
};
