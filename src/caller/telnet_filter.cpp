#include "caller/telnet_filter.h"

namespace {

// The connection's filter state, never reset during a run.
TelnetFilter telnet_state;

}  // namespace

std::string telnet_filter(TelnetFilter& f, std::string_view in) {
    std::string out;
    out.reserve(in.size());
    telnet_data(f, in, out, TelnetEnter::AsCr);
    return out;
}

std::string telnet_filter(std::string_view in) { return telnet_filter(telnet_state, in); }
