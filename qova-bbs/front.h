#pragma once
// The front of a call: everything between the connection and its door. For
// a telnet caller the option negotiation, the name prompt when the listener
// asks names, and the door menu when the server offers more than one door;
// the door's name and the caller's terminal come out. It works on bytes
// only (the server sends what it returns and feeds it what the caller
// sends), so every step and time limit can be tried without a socket.
#include <cstdint>
#include <string>
#include <string_view>

#include "charset.h"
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
};

class Front {
public:
    enum class State {
        More,     // waiting for the caller (or a deadline)
        Ready,    // result() holds the door and the caller
        Refused,  // the call ends: farewell() is the caller's last text, reason() the log's
    };

    // `config` and `listener` outlive the front.
    Front(const ServerConfig& config, const Listener& listener, int64_t now);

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

    State state() const { return state_; }
    const FrontResult& result() const { return result_; }
    // For Refused: text for the caller (may be empty) and a line for the log.
    const std::string& farewell() const { return farewell_; }
    const std::string& reason() const { return reason_; }

private:
    enum class Step { Negotiating, Name, Menu, Done };

    void negotiated(std::string& reply, int64_t now);
    void ask_name(std::string& reply, int64_t now);
    void show_menu(std::string& reply, int64_t now);
    void on_line(std::string& reply, int64_t now);
    void chose(int door, std::string& reply, int64_t now);
    State refuse(std::string farewell, std::string reason);
    // Echoes typed text in the caller's character set.
    void echo(std::string_view cp437, std::string& reply);

    const ServerConfig& config_;
    const Listener& listener_;
    State state_ = State::More;
    Step step_ = Step::Negotiating;
    int64_t deadline_ = 0;
    TelnetNegotiation telnet_;
    TelnetScanner typing_;
    Utf8ToCp437 to_cp437_;
    std::string typed_;  // the line typed so far, CP437
    FrontResult result_;
    std::string farewell_;
    std::string reason_;
};
