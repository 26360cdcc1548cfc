#pragma once
// One caller's connection, from its accept to the end of its door: the
// front while the caller has no door, then the door's process and, for a
// relayed caller, both ends of the relay. A call keeps the configuration it
// started under, so a configuration read again later changes nothing for
// callers already in doors.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "charset.h"
#include "event_set.h"
#include "front.h"
#include "out_queue.h"
#include "rlogin.h"
#include "server_config.h"

struct Call {
    enum class Phase { Front, Running };

    std::shared_ptr<const ServerConfig> config;
    int fd = -1;
    std::string peer;
    size_t listener = 0;  // index into config->listeners
    Phase phase = Phase::Front;
    std::optional<Front> front;
    OutQueue out{kCallerQueueMax};  // owed to the caller: the front's replies, a relayed door's output

    // The door, once chosen.
    int door = -1;     // index into config->doors
    int node = 0;
    std::string dir;   // the node's directory
    pid_t pid = -1;
    int64_t started = 0;
    std::string user;
    std::string system;   // an rlogin caller's linked system, by tag; "" for others
    bool rlogin = false;  // an rlogin caller: always relayed, their window reports taken out
    bool utf8 = false;    // a caller whose terminal gets UTF-8: relayed with translation
    bool caller_gone = false;
    int64_t hangup_at = 0;   // caller gone: when to signal the door next
    int hangup_signals = 0;  // signals sent so far (SIGHUP, then SIGKILL)
    // A relayed call: the door gets one end of a socket pair, the server
    // relays between its end and the caller.
    int door_fd = -1;
    Cp437ToUtf8 to_utf8;
    Utf8ToCp437 to_cp437;
    RloginInput rlogin_in;
    OutQueue to_door{kCallerQueueMax};
    // The server's registrations of the caller's socket and the door's end,
    // and the set they are in (the door's end leaves it as it closes).
    EventSet* events = nullptr;
    Watch caller_watch;
    Watch door_watch;
    bool touched = false;  // what it waits for may have changed this round

    bool relayed() const { return utf8 || rlogin; }
    const DoorEntry& door_entry() const { return config->doors[size_t(door)]; }
    std::string who() const { return node > 0 ? "node " + std::to_string(node) + " " + peer : peer; }
};
