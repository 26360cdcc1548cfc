/*
 * Sorts a telnet stream into data and command bytes, one byte per call, keeping all memory between
 * calls in the caller's scanner. telnet_data passes each byte through telnet_scan and appends
 * those reported as Data.
 */
#include "util/telnet.h"

TelnetByte telnet_scan(TelnetScanner& s, unsigned char b, TelnetEnter enter) {
    switch (s.state) {
    case TelnetState::Data:
        if (b == kTelnetIac) {
            s.state = TelnetState::Command;
            return TelnetByte::Iac;
        }
        if (enter == TelnetEnter::AsCr) {
            if ((b == '\n' || b == '\0') && s.after_cr) {
                // Cleared so that one CR absorbs one byte: CR LF NUL reads as data, Enter, data.
                s.after_cr = false;
                return TelnetByte::Enter;
            }
            s.after_cr = b == '\r';
        }
        return TelnetByte::Data;
    case TelnetState::Command:
        if (b == kTelnetIac) {
            s.state = TelnetState::Data;
            return TelnetByte::Data;
        }
        // WILL to DONT are the adjacent values 0xFB-0xFE; a byte such as 0xF1 completes its
        // command at once.
        s.state = b == kTelnetSb                        ? TelnetState::Subnegotiation
                  : b >= kTelnetWill && b <= kTelnetDont ? TelnetState::Option
                                                         : TelnetState::Data;
        return TelnetByte::Command;
    case TelnetState::Option:
        s.state = TelnetState::Data;
        break;
    case TelnetState::Subnegotiation:
        if (b == kTelnetIac) s.state = TelnetState::SubnegotiationIac;
        break;
    case TelnetState::SubnegotiationIac:
        // An escaped IAC goes back to the subnegotiation, so FF FF F0 does not end it.
        s.state = b == kTelnetSe ? TelnetState::Data : TelnetState::Subnegotiation;
        break;
    }
    return TelnetByte::InCommand;
}

void telnet_data(TelnetScanner& s, std::string_view in, std::string& out, TelnetEnter enter) {
    for (char ch : in)
        if (telnet_scan(s, static_cast<unsigned char>(ch), enter) == TelnetByte::Data) out += ch;
}
