#include "telnet_negotiation.h"

namespace {

// Replies stop after this many bytes: a client stuck in a negotiation loop
// must not keep the BBS writing.
constexpr size_t kReplyLimit = 4096;
// Longest subnegotiation kept; the rest of a longer one is ignored.
constexpr size_t kSbLimit = 256;
// Longest terminal type name kept.
constexpr size_t kTerminalLimit = 40;

// What this side agrees to do when the client asks (DO).
bool accept_us(unsigned char opt) { return opt == kOptEcho || opt == kOptSga || opt == kOptBinary; }
// What this side lets the client do when it offers (WILL).
bool accept_him(unsigned char opt) {
    return opt == kOptSga || opt == kOptNaws || opt == kOptTtype || opt == kOptBinary;
}

}  // namespace

void TelnetNegotiation::command(std::string& out, unsigned char verb, unsigned char opt) {
    const char bytes[] = {char(kTelnetIac), char(verb), char(opt)};
    reply(out, std::string_view(bytes, 3));
}

void TelnetNegotiation::reply(std::string& out, std::string_view bytes) {
    if (replies_sent_ + bytes.size() > kReplyLimit) return;
    replies_sent_ += bytes.size();
    out += bytes;
}

TelnetNegotiation::TelnetNegotiation() {
    for (int i = 0; i < 256; ++i) us_[i] = him_[i] = Q::No;
}

std::string TelnetNegotiation::start() {
    std::string out;
    us_[kOptEcho] = Q::WantYes;
    command(out, kTelnetWill, kOptEcho);
    us_[kOptSga] = Q::WantYes;
    command(out, kTelnetWill, kOptSga);
    him_[kOptNaws] = Q::WantYes;
    command(out, kTelnetDo, kOptNaws);
    // The terminal type tells whether the caller's terminal wants UTF-8;
    // many clients report it only when asked.
    him_[kOptTtype] = Q::WantYes;
    command(out, kTelnetDo, kOptTtype);
    return out;
}

bool TelnetNegotiation::settled() const {
    for (int i = 0; i < 256; ++i)
        if (us_[i] == Q::WantYes || him_[i] == Q::WantYes) return false;
    return !awaiting_naws_ && !awaiting_ttype_;
}

std::string TelnetNegotiation::receive(std::string_view bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        const TelnetState before = in_.state;
        switch (telnet_scan(in_, b)) {
            case TelnetByte::Data:
                ++data_bytes_;  // an escaped 0xFF typed counts as one
                break;
            case TelnetByte::Command:
                if (b == kTelnetSb) sb_.clear();
                else verb_ = b;  // WILL, WONT, DO or DONT; NOP, AYT, GA and the rest end here
                break;
            case TelnetByte::InCommand:
                if (before == TelnetState::Option) {
                    on_verb(verb_, b, out);
                } else if (before == TelnetState::Subnegotiation) {
                    if (b != kTelnetIac && sb_.size() < kSbLimit) sb_ += char(b);
                } else if (b == kTelnetSe) {
                    on_subnegotiation();
                } else if (b == kTelnetIac && sb_.size() < kSbLimit) {
                    sb_ += char(b);  // IAC IAC is a 0xFF inside the subnegotiation (a width of 255)
                }
                break;
            case TelnetByte::Iac:
            case TelnetByte::Enter:
                break;
        }
    }
    return out;
}

void TelnetNegotiation::on_verb(unsigned char verb, unsigned char opt, std::string& out) {
    if (verb == kTelnetWill || verb == kTelnetWont) {
        Q& q = him_[opt];
        bool will = verb == kTelnetWill;
        if (q == Q::WantYes) {
            // The answer to our own request: nothing to send back.
            q = will ? Q::Yes : Q::No;
            if (will) on_him_enabled(opt, out);
        } else if (will && q == Q::No) {
            if (accept_him(opt)) {
                q = Q::Yes;
                command(out, kTelnetDo, opt);
                on_him_enabled(opt, out);
            } else {
                command(out, kTelnetDont, opt);
            }
        } else if (!will && q == Q::Yes) {
            q = Q::No;
            command(out, kTelnetDont, opt);
            if (opt == kOptNaws) awaiting_naws_ = false;
            if (opt == kOptTtype) awaiting_ttype_ = false;
        }
        return;
    }
    Q& q = us_[opt];
    bool want = verb == kTelnetDo;
    if (q == Q::WantYes) {
        q = want ? Q::Yes : Q::No;
    } else if (want && q == Q::No) {
        if (accept_us(opt)) {
            q = Q::Yes;
            command(out, kTelnetWill, opt);
        } else {
            command(out, kTelnetWont, opt);
        }
    } else if (!want && q == Q::Yes) {
        q = Q::No;
        command(out, kTelnetWont, opt);
    }
}

void TelnetNegotiation::on_him_enabled(unsigned char opt, std::string& out) {
    if (opt == kOptNaws) {
        // The size comes in a subnegotiation right after the client's WILL.
        if (columns_ == 0 && rows_ == 0) awaiting_naws_ = true;
    } else if (opt == kOptTtype && terminal_.empty()) {
        awaiting_ttype_ = true;
        const char send[] = {char(kTelnetIac), char(kTelnetSb), char(kOptTtype), char(kTtypeSend),
                             char(kTelnetIac), char(kTelnetSe)};
        reply(out, std::string_view(send, sizeof send));
    }
}

void TelnetNegotiation::on_subnegotiation() {
    if (sb_.empty()) return;
    auto byte = [this](size_t i) { return int(static_cast<unsigned char>(sb_[i])); };
    if (byte(0) == kOptNaws && sb_.size() == 5) {
        columns_ = byte(1) * 256 + byte(2);
        rows_ = byte(3) * 256 + byte(4);
        awaiting_naws_ = false;
    } else if (byte(0) == kOptTtype && sb_.size() >= 2 && byte(1) == kTtypeIs) {
        terminal_.clear();
        for (size_t i = 2; i < sb_.size() && terminal_.size() < kTerminalLimit; ++i)
            if (byte(i) > 0x20 && byte(i) < 0x7F) terminal_ += sb_[i];
        awaiting_ttype_ = false;
    }
}
