#pragma once
// The front of a call: everything between the connection and its door.
// Behind a proxy, first the PROXY protocol header with the caller's own
// address. For a telnet caller the option negotiation, the name prompt when
// the listener asks names, and the door menu when the server offers more
// than one door. For an rlogin caller the request, which names the caller,
// the linked system's secret and maybe the door, and the menu when it names
// none. The door and the caller come out. It works on bytes only (the
// server sends what it returns and feeds it what the caller sends), so every
// step and time limit can be tried without a socket.
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "charset.h"
#include "proxy_header.h"
#include "rlogin.h"
#include "secret_checks.h"
#include "server_config.h"
#include "telnet_negotiation.h"

// How long a caller may take at the name prompt and at the door menu.
constexpr int64_t kPromptMs = 120000;
// The longest name a caller may type.
constexpr size_t kNameMax = 30;

// What the front knows once the caller may have a door.
struct FrontResult {
    int door = -1;            // index into ServerConfig::doors
    std::string user;         // the caller's name in CP437, as the dropfile gets it
    std::string terminal;     // the terminal type reported, "" when none
    int columns = 0;          // the window size reported, 0 when none
    int rows = 0;
    bool utf8 = false;        // the caller's terminal gets UTF-8
    bool negotiated = true;   // false: a telnet client that left the opening offers unanswered
    bool client_echo = false; // a telnet client that kept its own echo
    int system = -1;          // the linked system of an rlogin caller, else -1
    long speed = 0;           // the speed an rlogin client reported, 0 when none
    std::string typed_ahead;  // what an rlogin caller sent after the request, for the door
};

class Front {
public:
    enum class State {
        More,     // waiting for the caller (or a deadline)
        Ready,    // result() holds the door and the caller
        Refused,  // the call ends: farewell() is the caller's last text, reason() the log's
    };

    // `config` and `listener` outlive the front; `peer` is the connection's
    // source, which a PROXY header replaces. Linked systems' secrets are
    // checked with `checks`: the server's own unless a test gives others.
    Front(const ServerConfig& config, const Listener& listener, const sockaddr_storage& peer, int64_t now,
          SecretChecks& checks = SecretChecks::process());

    // What to send at connect.
    std::string start();
    // Takes what the caller sent; appends what to send back to `reply`.
    State receive(std::string_view bytes, std::string& reply, int64_t now);
    // When the front acts without input (0 for never), and that action.
    int64_t deadline() const { return deadline_; }
    State on_deadline(std::string& reply, int64_t now);
    // The door chosen has no free node: the caller is told, and chooses
    // again where there is a menu; Refused where there is none.
    State door_busy(std::string& reply, int64_t now);

    // The server turns the caller away (their system has all the callers
    // it may have in doors now, say).
    State turn_away(std::string farewell, std::string reason) { return refuse(std::move(farewell), std::move(reason)); }

    State state() const { return state_; }
    // The caller's address: the connection's, or the one a PROXY header gave.
    const sockaddr_storage& peer() const { return peer_; }
    // True once after a PROXY header changed peer().
    bool take_peer_change();
    // An rlogin caller's stream past the request, its window reports taken
    // out; the running call goes on with it.
    RloginInput& rlogin_input() { return rlogin_in_; }
    // An rlogin caller's request was answered: the server now asks the
    // client for its window size (out of band).
    bool take_window_request();
    const FrontResult& result() const { return result_; }
    // For Refused: text for the caller (may be empty) and a line for the log.
    const std::string& farewell() const { return farewell_; }
    const std::string& reason() const { return reason_; }

private:
    enum class Step { Proxy, Negotiating, Handshake, Name, Menu, Done };

    State on_bytes(std::string_view bytes, std::string& reply, int64_t now);
    void after_proxy(std::string& reply, int64_t now);
    void on_request(std::string& reply, int64_t now);
    void negotiated(std::string& reply, int64_t now);
    void take_keys(std::string_view keys, std::string& reply, int64_t now);
    bool rlogin() const { return listener_.protocol == ListenProtocol::Rlogin; }
    void ask_name(std::string& reply, int64_t now);
    void show_menu(std::string& reply, int64_t now);
    void on_line(std::string& reply, int64_t now);
    void chose(int door, std::string& reply, int64_t now);
    State refuse(std::string farewell, std::string reason);
    // Echoes typed text in the caller's character set.
    void echo(std::string_view cp437, std::string& reply);

    const ServerConfig& config_;
    const Listener& listener_;
    SecretChecks& checks_;
    sockaddr_storage peer_;
    bool peer_changed_ = false;
    bool window_request_ = false;
    State state_ = State::More;
    Step step_ = Step::Negotiating;
    std::vector<int> menu_;  // the doors the menu offers, by index into the configuration
    ProxyHeader proxy_;
    RloginHandshake request_;
    RloginInput rlogin_in_;
    int64_t deadline_ = 0;
    TelnetNegotiation telnet_;
    TelnetScanner typing_;
    Utf8ToCp437 to_cp437_;
    std::string typed_;  // the line typed so far, CP437
    FrontResult result_;
    std::string farewell_;
    std::string reason_;
};
