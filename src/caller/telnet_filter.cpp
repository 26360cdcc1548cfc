#include "caller/telnet_filter.h"

namespace {

// The connection's filter state, never reset during a run.
TelnetFilter telnet_state;

}  // namespace

std::string telnet_filter(TelnetFilter& f, std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (char ch : in) {
        const unsigned char b = static_cast<unsigned char>(ch);
        switch (f.state) {
        case TelnetState::Data:
            if (b == kTelnetIac) {
                f.state = TelnetState::Command;
            } else if ((b == '\n' || b == '\0') && f.after_cr) {
                // Telnet ends a line with CR LF and sends a bare CR as CR NUL:
                // either way the door sees one CR.
                f.after_cr = false;
            } else {
                out += ch;
                f.after_cr = b == '\r';
            }
            break;
        case TelnetState::Command:
            if (b == kTelnetSb) {
                f.state = TelnetState::Subnegotiation;
            } else if (b >= kTelnetWill && b <= kTelnetDont) {
                f.state = TelnetState::Option;
            } else {
                if (b == kTelnetIac) out += ch;  // an escaped data byte 0xFF
                f.state = TelnetState::Data;
            }
            break;
        case TelnetState::Option:
            f.state = TelnetState::Data;
            break;
        case TelnetState::Subnegotiation:
            if (b == kTelnetIac) f.state = TelnetState::SubnegotiationIac;
            break;
        case TelnetState::SubnegotiationIac:
            f.state = b == kTelnetSe ? TelnetState::Data : TelnetState::Subnegotiation;
            break;
        }
    }
    return out;
}

std::string telnet_filter(std::string_view in) { return telnet_filter(telnet_state, in); }
