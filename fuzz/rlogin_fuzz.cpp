// The door server's rlogin pieces over any bytes a linking BBS sends. The
// handshake fed whole, byte by byte and in chunks the input chooses ends
// the same way; a request it takes is exactly the stream's first four
// zero-terminated fields, within their limits, and every byte after it comes
// back as the caller's typing; nothing is taken or handed back otherwise.
// The window report filter, split the same three ways, gives the data a
// plain scan of the target's own finds, never longer than what went in.
// The telnet forms read back through the BBS's own telnet reading.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "rlogin.h"
#include "telnet_negotiation.h"
#include "util/telnet.h"

namespace {

struct Handshake {
    RloginStatus status;
    std::string reason, field1, field2, terminal, rest;
    long speed;
    bool operator==(const Handshake&) const = default;
};

Handshake handshake(const std::vector<std::string>& reads) {
    RloginHandshake h;
    for (const std::string& r : reads) h.feed(r);
    const RloginRequest& q = h.request();
    return {h.status(), h.reason(), q.field1, q.field2, q.terminal, h.take_rest(), q.speed};
}

struct Filtered {
    std::string data;
    int rows, columns;
    bool operator==(const Filtered&) const = default;
};

Filtered filter(const std::vector<std::string>& reads) {
    RloginInput in;
    Filtered f;
    for (const std::string& r : reads) in.feed(r, f.data);
    f.rows = in.window().rows;
    f.columns = in.window().columns;
    return f;
}

// A report taken wherever the magic starts, leftmost first; what may still
// become one at the end is held back.
Filtered plain_scan(const std::string& s) {
    const std::string magic("\xFF\xFFss", 4);
    Filtered f{"", 0, 0};
    size_t i = 0;
    while (i < s.size()) {
        const size_t left = s.size() - i;
        if (left >= 12 && s.compare(i, 4, magic) == 0) {
            auto value = [&](size_t at) { return int(static_cast<unsigned char>(s[at])) << 8 | static_cast<unsigned char>(s[at + 1]); };
            f.rows = value(i + 4);
            f.columns = value(i + 6);
            i += 12;
        } else if (left < 12 && s.compare(i, left < 4 ? left : 4, magic, 0, left < 4 ? left : 4) == 0) {
            break;
        } else {
            f.data += s[i++];
        }
    }
    return f;
}

bool one_line(const std::string& s) { return !s.empty() && s.find_first_of("\r\n") == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const Pieces pieces = take_pieces(in);
    const std::vector<std::string>& chunks = pieces.chunks;
    const std::string& stream = pieces.stream;
    const std::vector<std::string>& bytes = pieces.bytes;

    const Handshake whole = handshake({stream});
    FUZZ_CHECK(whole == handshake(bytes), "handshake: byte by byte differs from whole");
    FUZZ_CHECK(whole == handshake(chunks), "handshake: chunked differs from whole");

    // Where the stream's first four zero-terminated fields end, if it has them.
    std::vector<size_t> zeros;
    for (size_t i = 0; i < stream.size() && zeros.size() < 4; ++i)
        if (stream[i] == '\0') zeros.push_back(i);
    const bool complete = zeros.size() == 4 && zeros[0] == 0;
    switch (whole.status) {
        case RloginStatus::Done: {
            FUZZ_CHECK(complete, "taken without four fields");
            FUZZ_CHECK(whole.reason.empty(), "a reason for a request taken");
            FUZZ_CHECK(whole.field1 == stream.substr(1, zeros[1] - 1), "first field is not as sent");
            FUZZ_CHECK(whole.field2 == stream.substr(zeros[1] + 1, zeros[2] - zeros[1] - 1), "second field is not as sent");
            const std::string terminal_field = stream.substr(zeros[2] + 1, zeros[3] - zeros[2] - 1);
            FUZZ_CHECK(terminal_field.starts_with(whole.terminal), "terminal type is not as sent");
            FUZZ_CHECK(whole.rest == stream.substr(zeros[3] + 1), "bytes after the request lost or changed");
            FUZZ_CHECK(whole.field1.size() <= kRloginUserMax && whole.field2.size() <= kRloginUserMax &&
                           terminal_field.size() <= kRloginTerminalMax,
                       "a field past its limit");
            for (unsigned char b : whole.field1 + whole.field2 + terminal_field)
                FUZZ_CHECK(b >= 0x20 && b != 0x7F, "a control character taken");
            FUZZ_CHECK(whole.speed >= 0 && whole.speed <= kRloginSpeedMax, "speed out of range");
            FUZZ_CHECK((whole.speed == 0) == (terminal_field == whole.terminal ||
                                              terminal_field.find_first_not_of('0', whole.terminal.size() + 1) ==
                                                  std::string::npos),
                       "speed 0 without a zero speed");
            for (char c : rlogin_door(whole.terminal))
                FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                               c == '_',
                           "a door name with a byte it may not hold");
            break;
        }
        case RloginStatus::Refused:
            FUZZ_CHECK(one_line(whole.reason), "a refusal without a one-line reason");
            FUZZ_CHECK(whole.rest.empty(), "bytes handed back after a refusal");
            break;
        case RloginStatus::NeedMore:
            FUZZ_CHECK(!complete, "four fields and still waiting");
            FUZZ_CHECK(whole.reason.empty() && whole.rest.empty(), "waiting with a reason or a rest");
            break;
    }

    const Filtered filtered = filter({stream});
    FUZZ_CHECK(filtered == filter(bytes), "window filter: byte by byte differs from whole");
    FUZZ_CHECK(filtered == filter(chunks), "window filter: chunked differs from whole");
    FUZZ_CHECK(filtered == plain_scan(stream), "window filter: differs from a plain scan");
    FUZZ_CHECK(filtered.data.size() <= stream.size(), "window filter: more data out than in");

    std::string escaped;
    telnet_escape(stream, escaped);
    TelnetScanner scanner;
    std::string unescaped;
    telnet_data(scanner, escaped, unescaped);
    FUZZ_CHECK(unescaped == stream && scanner.state == TelnetState::Data, "escaped data does not read back");

    if (stream.size() >= 4) {
        auto value = [&](size_t at) { return int(static_cast<unsigned char>(stream[at])) << 8 | static_cast<unsigned char>(stream[at + 1]); };
        const RloginWindow window{value(0), value(2)};
        TelnetNegotiation door;
        door.start();
        door.receive(std::string("\xFF\xFB\x1F", 3) + telnet_naws(window));
        FUZZ_CHECK(door.rows() == window.rows && door.columns() == window.columns, "NAWS does not read back");
    }
    return 0;
}
