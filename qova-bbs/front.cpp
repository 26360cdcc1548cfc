#include "front.h"

#include <utility>

#include "console.h"

namespace {

const char kLoginPrompt[] = "\r\nWhat is your name? ";
const char kLoginTimeout[] = "\r\nNo name given. Goodbye.\r\n";
const char kMenuTimeout[] = "\r\nNo door chosen. Goodbye.\r\n";
const char kGoodbye[] = "\r\nGoodbye.\r\n";

}  // namespace

Front::Front(const ServerConfig& config, const Listener& listener, int64_t now)
    : config_(config), listener_(listener), deadline_(now + config.negotiation_ms) {}

std::string Front::start() { return telnet_.start(); }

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
    Cp437ToUtf8 to_utf8;
    to_utf8.feed(cp437, reply);
}

Front::State Front::receive(std::string_view bytes, std::string& reply, int64_t now) {
    if (state_ != State::More) return state_;
    // Late answers to the negotiation are taken in every step.
    reply += telnet_.receive(bytes);
    if (step_ == Step::Negotiating) {
        if (telnet_.settled()) negotiated(reply, now);
        return state_;
    }
    std::string keys;
    telnet_data(typing_, bytes, keys);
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
            if (state_ != State::More) return state_;
        } else if (b == 0x08 || b == 0x7F) {
            if (!typed_.empty()) {
                typed_.pop_back();
                reply += "\b \b";
            }
        } else if (b >= 0x20 && b != 0xFF && typed_.size() < kNameMax) {
            typed_ += c;
            echo(std::string_view(&c, 1), reply);
        }
    }
    return state_;
}

Front::State Front::on_deadline(std::string& reply, int64_t now) {
    if (state_ != State::More || deadline_ == 0 || now < deadline_) return state_;
    switch (step_) {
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

// One door needs no menu: the caller goes straight in.
void Front::show_menu(std::string& reply, int64_t now) {
    if (config_.doors.size() == 1) {
        chose(0, reply, now);
        return;
    }
    step_ = Step::Menu;
    deadline_ = now + kPromptMs;
    typed_.clear();
    std::string text = "\r\n\r\nDoors:\r\n";
    for (size_t i = 0; i < config_.doors.size(); ++i) {
        const DoorEntry& d = config_.doors[i];
        text += (i + 1 < 10 ? "   " : "  ") + std::to_string(i + 1) + ". " + (d.title.empty() ? d.name : d.title) +
                "\r\n";
    }
    text += "\r\nWhich door (1-" + std::to_string(config_.doors.size()) + ", Q to quit)? ";
    echo(text, reply);
}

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
        if (c < '0' || c > '9' || n > config_.doors.size()) {
            n = 0;
            break;
        }
        n = n * 10 + size_t(c - '0');
    }
    if (n < 1 || n > config_.doors.size()) {
        show_menu(reply, now);
        return;
    }
    chose(int(n - 1), reply, now);
}

void Front::chose(int door, std::string& reply, int64_t now) {
    (void)reply;
    (void)now;
    result_.door = door;
    step_ = Step::Done;
    deadline_ = 0;
    state_ = State::Ready;
}

Front::State Front::door_busy(std::string& reply, int64_t now) {
    const DoorEntry& d = config_.doors[size_t(result_.door)];
    std::string text = "\r\nSorry, all " + std::to_string(d.nodes) + " nodes of " +
                       (d.title.empty() ? d.name : d.title) + " are busy. Please try again later.\r\n";
    if (config_.doors.size() == 1) return refuse(text, "turned away: all " + std::to_string(d.nodes) + " nodes in use");
    echo(text, reply);
    state_ = State::More;
    show_menu(reply, now);
    return state_;
}
