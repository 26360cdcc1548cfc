/*
 * Turns the bytes a caller sends into a chosen door with the caller's details, or into a refusal.
 * step_ says which parser gets the next bytes, while state_ tells the server whether to go on;
 * once state_ leaves More, receive() and on_deadline() do nothing until door_busy() reopens the
 * menu. Telnet calls pass through negotiation and maybe a name prompt, rlogin calls through one
 * request, and both end in chose() or refuse(). Time comes in as `now`, and the steps that wait
 * for the caller set deadline_.
 */
#include "front.h"

#include <utility>

#include "linked_systems.h"

namespace {

const char kLoginPrompt[] = "\r\nWhat is your name? ";
const char kLoginTimeout[] = "\r\nNo name given. Goodbye.\r\n";
const char kMenuTimeout[] = "\r\nNo door chosen. Goodbye.\r\n";
const char kGoodbye[] = "\r\nGoodbye.\r\n";
const char kNotLinked[] = "\r\nThis door server does not know your BBS. Ask your sysop to link it.\r\n";
const char kNoDoors[] = "\r\nYour BBS may use no door here.\r\n";

// Folds ASCII letters only, whatever the locale, so a door asked for as "DOOR2" finds "door2";
// bytes above 0x7F stay as they are.
std::string lower(std::string_view s) {
    std::string out;
    for (char c : s) out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return out;
}

}  // namespace

Front::Front(const ServerConfig& config, const Listener& listener, const sockaddr_storage& peer, int64_t now,
             SecretChecks& checks)
    : config_(config), listener_(listener), checks_(checks), peer_(peer) {
    // rlogin() reads listener_, which the initializer list has set by now. A proxied listener
    // starts at Proxy for both protocols, and after_proxy() picks the protocol's own step later.
    step_ = listener.proxy ? Step::Proxy : rlogin() ? Step::Handshake : Step::Negotiating;
    // An rlogin caller's stream is raw: a 0xFF is no telnet command there.
    if (rlogin()) to_cp437_ = Utf8ToCp437(false);
    deadline_ = now + (step_ == Step::Negotiating ? config.negotiation_ms : config.handshake_ms);
}

// A telnet caller gets the opening offers at once, an rlogin caller nothing
// until its request has come.
std::string Front::start() { return step_ == Step::Negotiating ? telnet_.start() : std::string(); }

bool Front::take_peer_change() { return std::exchange(peer_changed_, false); }
bool Front::take_window_request() { return std::exchange(window_request_, false); }

Front::State Front::refuse(std::string farewell, std::string reason) {
    farewell_ = std::move(farewell);
    reason_ = std::move(reason);
    deadline_ = 0;
    return state_ = State::Refused;
}

void Front::echo(std::string_view cp437, std::string& reply) {
    if (!result_.utf8) {
        reply += cp437;
        return;
    }
    // A new converter for each call is enough: a CP437 character is one byte, so none can be split
    // between calls.
    Cp437ToUtf8 to_utf8(!rlogin());
    to_utf8.feed(cp437, reply);
}

Front::State Front::receive(std::string_view bytes, std::string& reply, int64_t now) {
    // A refused call keeps its old step_, so without this check on_bytes() would go on answering
    // it.
    if (state_ != State::More) return state_;
    return on_bytes(bytes, reply, now);
}

Front::State Front::on_bytes(std::string_view bytes, std::string& reply, int64_t now) {
    switch (step_) {
        case Step::Proxy: {
            if (proxy_.feed(bytes) == ProxyHeaderStatus::NeedMore) return state_;
            if (proxy_.status() == ProxyHeaderStatus::Refused) return refuse("", "sent no PROXY header: " + proxy_.reason());
            if (proxy_.has_source()) {
                peer_ = proxy_.source();
                peer_changed_ = true;
            }
            // One read may hold the header and what follows it. after_proxy() moves step_ on
            // before the second on_bytes() call, so the rest goes to the next step and not to the
            // header parser again.
            std::string rest = proxy_.take_rest();
            after_proxy(reply, now);
            return rest.empty() ? state_ : on_bytes(rest, reply, now);
        }
        case Step::Handshake:
            if (request_.feed(bytes) == RloginStatus::NeedMore) return state_;
            if (request_.status() == RloginStatus::Refused) return refuse("", "sent a bad rlogin request: " + request_.reason());
            on_request(reply, now);
            return state_;
        case Step::Negotiating:
            reply += telnet_.receive(bytes);
            if (telnet_.settled()) negotiated(reply, now);
            return state_;
        case Step::Name:
        case Step::Menu:
            if (rlogin()) {
                std::string keys;
                rlogin_in_.feed(bytes, keys);
                take_keys(keys, reply, now);
            } else {
                // Late answers to the negotiation are taken here too.
                reply += telnet_.receive(bytes);
                std::string keys;
                telnet_data(typing_, bytes, keys);
                take_keys(keys, reply, now);
            }
            return state_;
        case Step::Done: break;
    }
    return state_;
}

void Front::after_proxy(std::string& reply, int64_t now) {
    if (rlogin()) {
        step_ = Step::Handshake;
        deadline_ = now + config_.handshake_ms;
    } else {
        step_ = Step::Negotiating;
        deadline_ = now + config_.negotiation_ms;
        reply += telnet_.start();
    }
}

// The request has come: the linked system it is from, the caller, the door.
void Front::on_request(std::string& reply, int64_t now) {
    const RloginRequest& r = request_.request();
    reply += kRloginAccept;
    window_request_ = true;
    // peer_ is the source from the PROXY header when it gave one, so the match is made on the
    // caller's address and not the proxy's.
    const SystemMatch m = find_linked_system(config_, peer_, r.field1, r.field2, checks_, now);
    if (m.system < 0) {
        refuse(kNotLinked, m.reason);
        return;
    }
    const int system = m.system;
    const LinkedSystem& s = config_.systems[size_t(system)];
    const std::string& name = s.order == FieldOrder::NameFirst ? r.field1 : r.field2;
    if (name.find_first_not_of(' ') == std::string::npos) {
        refuse(kNotLinked, "from " + s.name + " named no caller");
        return;
    }
    result_.system = system;
    result_.user = linked_caller_name(name, s);
    result_.speed = r.speed;
    const BbsCharset cs = config_.charset;
    // The terminal field has two uses: "xtrn=door2/38400" names a door, "ansi-bbs/38400" a
    // terminal. In the first case the type is left empty, and with charset Auto that empty type is
    // what terminal_wants_utf8() judges.
    result_.terminal = rlogin_door(r.terminal).empty() ? r.terminal : "";
    result_.utf8 = cs == BbsCharset::Utf8 || (cs == BbsCharset::Auto && terminal_wants_utf8(result_.terminal));
    std::string rest = request_.take_rest();
    const std::string door = rlogin_door(r.terminal);
    if (door.empty()) {
        show_menu(reply, now);
        if (!rest.empty() && state_ == State::More) on_bytes(rest, reply, now);
        return;
    }
    for (size_t i = 0; i < config_.doors.size(); ++i) {
        if (lower(config_.doors[i].name) != lower(door)) continue;
        if (!system_may_use(s, config_.doors[i])) {
            refuse("\r\nYour BBS may not use the door " + door + " here.\r\n",
                   "from " + s.name + " asked for " + door + ", which it may not use");
            return;
        }
        // With the door named in the request no menu reads these bytes, so they are kept for the
        // door.
        result_.typed_ahead = std::move(rest);
        chose(int(i), reply, now);
        return;
    }
    refuse("\r\nThere is no door named " + door + " here.\r\n", "from " + s.name + " asked for an unknown door " + door);
}

// Builds typed_ from keys already stripped of protocol bytes and hands each non-blank line to
// on_line(). A chunk may span two prompts: for "Ann\r2\r" the first line sets the name and opens
// the menu, and the "2" then answers it.
void Front::take_keys(std::string_view keys_in, std::string& reply, int64_t now) {
    std::string keys(keys_in);
    if (result_.utf8) {
        std::string cp;
        to_cp437_.feed(keys, cp);
        keys = std::move(cp);
    }
    for (char c : keys) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b == '\r' || b == '\n') {
            if (typed_.find_first_not_of(' ') == std::string::npos) {
                typed_.clear();  // nothing typed yet (or the LF of CR LF)
                continue;
            }
            on_line(reply, now);
            // The line chose a door or ended the call, so what follows it, such as the LF of
            // "2\r\n", is not read as keys.
            if (state_ != State::More) return;
        } else if (b == 0x08 || b == 0x7F) {
            if (!typed_.empty()) {
                // typed_ is CP437, where one byte is one character, so dropping the last byte
                // matches the one cell that "\b \b" wipes.
                typed_.pop_back();
                reply += "\b \b";
            }
        } else if (b >= 0x20 && b != 0xFF && b != '@' && typed_.size() < kNameMax) {
            // No '@' in a typed name: "name@TAG" is a linked system's caller.
            typed_ += c;
            echo(std::string_view(&c, 1), reply);
        }
    }
}

Front::State Front::on_deadline(std::string& reply, int64_t now) {
    if (state_ != State::More || deadline_ == 0 || now < deadline_) return state_;
    switch (step_) {
        case Step::Proxy: return refuse("", "sent no PROXY header in time");
        case Step::Handshake: return refuse("", "sent no rlogin request in time");
        case Step::Negotiating:
            // A client that speaks no telnet at all gets its door all the same.
            negotiated(reply, now);
            return state_;
        case Step::Name: return refuse(kLoginTimeout, "gave no name");
        case Step::Menu: return refuse(kMenuTimeout, "chose no door");
        case Step::Done: break;
    }
    return state_;
}

void Front::negotiated(std::string& reply, int64_t now) {
    const BbsCharset cs = config_.charset;
    result_.terminal = telnet_.terminal();
    result_.columns = telnet_.columns();
    result_.rows = telnet_.rows();
    result_.negotiated = telnet_.settled();
    // This also runs when the negotiation time is over. A client that has not settled is not taken
    // for one that kept its echo, since its silence says nothing about that.
    result_.client_echo = telnet_.settled() && !telnet_.echo_on();
    result_.utf8 = cs == BbsCharset::Utf8 || (cs == BbsCharset::Auto && terminal_wants_utf8(telnet_.terminal()));
    result_.user = config_.default_user;
    if (listener_.login) ask_name(reply, now);
    else show_menu(reply, now);
}

void Front::ask_name(std::string& reply, int64_t now) {
    step_ = Step::Name;
    deadline_ = now + kPromptMs;
    typed_.clear();
    reply += kLoginPrompt;
}

// The doors this caller may use; one needs no menu: the caller goes
// straight in.
void Front::show_menu(std::string& reply, int64_t now) {
    // Rebuilt on each call, since a wrong answer and a busy door both come back here. Entries are
    // indexes into config_.doors: a system that may use only the second and third door gets {1,
    // 2}, shown as 1 and 2.
    menu_.clear();
    for (size_t i = 0; i < config_.doors.size(); ++i)
        if (result_.system < 0 || system_may_use(config_.systems[size_t(result_.system)], config_.doors[i]))
            menu_.push_back(int(i));
    if (menu_.empty()) {
        refuse(kNoDoors, "may use no door");
        return;
    }
    if (menu_.size() == 1) {
        chose(menu_[0], reply, now);
        return;
    }
    step_ = Step::Menu;
    deadline_ = now + kPromptMs;
    typed_.clear();
    std::string text = "\r\n\r\nDoors:\r\n";
    for (size_t i = 0; i < menu_.size(); ++i) {
        const DoorEntry& d = config_.doors[size_t(menu_[i])];
        text += (i + 1 < 10 ? "   " : "  ") + std::to_string(i + 1) + ". " + (d.title.empty() ? d.name : d.title) +
                "\r\n";
    }
    text += "\r\nWhich door (1-" + std::to_string(menu_.size()) + ", Q to quit)? ";
    echo(text, reply);
}

// take_keys() calls this only when typed_ holds something other than spaces; on a blank line
// find_first_not_of() would give npos and substr() would throw.
void Front::on_line(std::string& reply, int64_t now) {
    size_t first = typed_.find_first_not_of(' ');
    size_t last = typed_.find_last_not_of(' ');
    std::string line = typed_.substr(first, last - first + 1);
    typed_.clear();
    reply += "\r\n";
    if (step_ == Step::Name) {
        result_.user = line;
        show_menu(reply, now);
        return;
    }
    if (line == "q" || line == "Q") {
        refuse(kGoodbye, "left at the door menu");
        return;
    }
    size_t n = 0;
    for (char c : line) {
        // Testing n before the next digit keeps it from overflowing: with three doors
        // "12345678901234567890" reaches 12, the third digit stops the loop with n = 0, and the
        // menu is shown again.
        if (c < '0' || c > '9' || n > menu_.size()) {
            n = 0;
            break;
        }
        n = n * 10 + size_t(c - '0');
    }
    if (n < 1 || n > menu_.size()) {
        show_menu(reply, now);
        return;
    }
    chose(menu_[n - 1], reply, now);
}

void Front::chose(int door, std::string&, int64_t) {
    result_.door = door;
    // The window an rlogin client reported at the menu is its screen at
    // the door's start; the running call reports only later changes.
    if (rlogin() && rlogin_in_.take_window_change()) {
        result_.columns = rlogin_in_.window().columns;
        result_.rows = rlogin_in_.window().rows;
    }
    step_ = Step::Done;
    deadline_ = 0;
    state_ = State::Ready;
}

Front::State Front::door_busy(std::string& reply, int64_t now) {
    const DoorEntry& d = config_.doors[size_t(result_.door)];
    std::string text = "\r\nSorry, all " + std::to_string(d.nodes) + " nodes of " +
                       (d.title.empty() ? d.name : d.title) + " are busy. Please try again later.\r\n";
    // menu_ is empty when an rlogin request named the door and holds one entry when the sole door
    // was taken, so in neither case is there another door to offer.
    if (menu_.size() <= 1) return refuse(text, "turned away: all " + std::to_string(d.nodes) + " nodes in use");
    echo(text, reply);
    // receive() ignores keys in any state but More, so the new menu could not be answered without
    // this.
    state_ = State::More;
    show_menu(reply, now);
    return state_;
}
