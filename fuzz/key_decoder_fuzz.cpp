// The runtime library's key decoder over any caller stream. The real
// lib/qova.js runs in an engine of its own with stand-ins for the natives:
// `cread` hands out the stream in the chunks the input chooses, with pauses
// where it says, and a door of the target's own takes keys until the stream
// is spent. The run must end without a script error, the keys must be those
// a small decoder of the target's own reads from the same stream (so none is
// longer than a key name and together they account for every byte), and the
// work of the string methods and regular expressions the library calls must
// grow linearly with the stream.
#include <duktape.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_check.h"

namespace {

// What the library holds of an unfinished escape sequence, at most.
constexpr size_t kEscMax = 32;
// The stream is the input's chunks repeated, up to this many bytes.
constexpr size_t kStreamMax = 4096;
// Work allowed per byte of the stream: a byte of an escape sequence is
// scanned by a few expressions of at most kEscMax characters.
constexpr double kWorkPerByte = 8.0 * kEscMax;

std::string library_source;

// One read of the caller: bytes, or a pause (an empty read) when `pause`.
struct Event {
    bool pause = false;
    std::string bytes;
};

// ---- the decoder the library must agree with ----

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the escape sequence that `head` (beginning with ESC) starts
// with, or 0 when it starts none.
size_t sequence_length(const std::string& head) {
    if (head.size() >= 4 && head[1] == '[' && head[2] == '[' && head[3] >= 'A' && head[3] <= 'E') return 4;
    if (head.size() >= 3 && head[1] == '[') {
        size_t k = 2;
        while (k < head.size() && (is_digit(head[k]) || head[k] == ';')) ++k;
        if (k < head.size() && (head[k] == '~' || is_alpha(head[k]))) return k + 1;
    }
    if (head.size() >= 3 && head[1] == 'O' && is_alpha(head[2])) return 3;
    return 0;
}

// "[row;colR": a cursor position report.
bool is_cursor_report(const std::string& seq) {
    size_t k = 1, digits = 0;
    while (k < seq.size() && is_digit(seq[k])) ++k, ++digits;
    if (digits == 0 || k >= seq.size() || seq[k] != ';') return false;
    size_t more = 0;
    for (++k; k < seq.size() && is_digit(seq[k]); ++k) ++more;
    return more > 0 && k + 1 == seq.size() && seq[k] == 'R';
}

std::string sequence_key(std::string seq) {
    static const std::map<std::string, std::string> names = {
        {"[A", "UP"}, {"[B", "DOWN"}, {"[C", "RIGHT"}, {"[D", "LEFT"}, {"[H", "HOME"}, {"[F", "END"},
        {"[K", "END"}, {"OA", "UP"}, {"OB", "DOWN"}, {"OC", "RIGHT"}, {"OD", "LEFT"}, {"OH", "HOME"},
        {"OF", "END"}, {"OP", "F1"}, {"OQ", "F2"}, {"OR", "F3"}, {"OS", "F4"}, {"[1~", "HOME"},
        {"[2~", "INSERT"}, {"[3~", "DELETE"}, {"[4~", "END"}, {"[5~", "PGUP"}, {"[6~", "PGDN"},
        {"[7~", "HOME"}, {"[8~", "END"}, {"[11~", "F1"}, {"[12~", "F2"}, {"[13~", "F3"}, {"[14~", "F4"},
        {"[15~", "F5"}, {"[17~", "F6"}, {"[18~", "F7"}, {"[19~", "F8"}, {"[20~", "F9"}, {"[21~", "F10"},
        {"[23~", "F11"}, {"[24~", "F12"}, {"[[A", "F1"}, {"[[B", "F2"}, {"[[C", "F3"}, {"[[D", "F4"},
        {"[[E", "F5"}, {"[Z", "BACKTAB"}};
    // a modifier ("[1;5C", Ctrl-Right) does not change the arrow
    if (seq.size() >= 5 && seq.compare(0, 3, "[1;") == 0 && seq.back() >= 'A' && seq.back() <= 'D') {
        size_t k = 3;
        while (k + 1 < seq.size() && is_digit(seq[k])) ++k;
        if (k > 3 && k + 1 == seq.size()) seq = std::string("[") + seq.back();
    }
    auto it = names.find(seq);
    return it == names.end() ? "UNKNOWN" : it->second;
}

// The keys in the stream. A pause ends whatever escape sequence is open.
std::vector<std::string> expected_keys(const std::vector<Event>& events) {
    // The bytes with an LF or NUL after a CR removed, and where pauses fall.
    std::string bytes;
    std::vector<bool> pause_before;
    bool after_cr = false, pause = false;
    for (const Event& e : events) {
        if (e.pause) {
            pause = true;
            continue;
        }
        for (char c : e.bytes) {
            bool drop = after_cr && (c == '\n' || c == '\0');
            after_cr = c == '\r';
            if (drop) continue;
            bytes += c;
            pause_before.push_back(pause);
            pause = false;
        }
    }
    std::vector<std::string> keys;
    for (size_t i = 0; i < bytes.size();) {
        char c = bytes[i];
        if (c != '\x1b') {
            keys.push_back(c == '\r' || c == '\n' ? "ENTER"
                           : c == '\b' || c == '\x7f' ? "BACKSPACE"
                           : c == '\t' ? "TAB" : std::string(1, c));
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < bytes.size() && end - i < kEscMax && !pause_before[end]) ++end;
        std::string head = bytes.substr(i, end - i);
        size_t len = sequence_length(head);
        if (len == 0) {
            keys.push_back("ESC");
            ++i;
            continue;
        }
        std::string seq = head.substr(1, len - 1);
        if (!is_cursor_report(seq)) keys.push_back(sequence_key(seq));
        i += len;
    }
    return keys;
}

// ---- the library in an engine of its own ----

// Bytes as the engine's characters U+0000-U+00FF (its strings are UTF-8 inside).
std::string to_engine(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The engine's characters back as bytes; false for a character above U+00FF.
bool from_engine(const char* s, size_t n, std::string& out) {
    out.clear();
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += char(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < n) {
            out += char(((c & 0x03) << 6) | (static_cast<unsigned char>(s[++i]) & 0x3F));
        } else {
            return false;
        }
    }
    return true;
}

// The natives the library uses to start, take keys and end, over the events
// in __fuzz_events; __fuzz holds one run's state. Every string method and
// expression that scans or copies adds the characters it handles to
// __fuzz.work.
const char kStubs[] = R"JS(
var __fuzz = null;
(function () {
    function count(proto, name, measure) {
        var plain = proto[name];
        proto[name] = function () {
            var result = plain.apply(this, arguments);
            __fuzz.work += measure(this, arguments, result);
            return result;
        };
    }
    function ofResult(self, args, result) { return result.length; }
    function ofSelf(self) { return String(self).length; }
    function ofSubject(self, args) { return String(args[0]).length; }
    ['slice', 'substr', 'substring'].forEach(function (n) { count(String.prototype, n, ofResult); });
    ['replace', 'indexOf', 'lastIndexOf', 'split', 'match', 'search'].forEach(function (n) {
        count(String.prototype, n, ofSelf);
    });
    ['exec', 'test'].forEach(function (n) { count(RegExp.prototype, n, ofSubject); });
})();
__n = {
    ticks: function () { return __fuzz.t; },
    cread: function (ms) {
        if (!__fuzz.online) return null;
        var e = __fuzz.at < __fuzz_events.length ? __fuzz_events[__fuzz.at++] : '';
        if (e !== '') return e;
        __fuzz.t += ms;
        return '';
    },
    cwrite: function () {},
    online: function () { return __fuzz.online; },
    hangup: function () { __fuzz.online = false; return 0; },
    readfile: function () { return '// the door is the one compile gives'; },
    exists: function () { return true; },
    newglobal: function (api) { __fuzz.api = api; return [null, {}]; },
    compile: function () {
        return function () {
            var api = __fuzz.api;
            api.setIdleTimeout(0);
            api.setTimeWarnings(false);
            for (;;) {
                var k = api.getkey(5000);
                if (k === null) break;
                __fuzz.keys.push(k);
            }
        };
    },
    log: function (s) { __fuzz.logs.push(String(s)); },
    local: function () {},
    title: function () {},
    sleep: function (ms) { __fuzz.t += ms; }
};
__qova_info = JSON.stringify({
    bbs: 'Fuzz BBS', dropfile: 'DOOR32.SYS', dropfile_path: '/fuzz/DOOR32.SYS', version: '0',
    full_name: 'Fuzz User', alias: 'fuzz', number: 1, level: 10, node: 1, local: false,
    seconds: 100000000, ansi: true, rows: 24, loglevel: 4, lib: '/fuzz/lib/', exedir: '/fuzz/'
});
__qova_script = '/fuzz/door.js';
__qova_args = [];
)JS";

const char kFreshRun[] = "__fuzz = { at: 0, t: 0, keys: [], logs: [], online: true, work: 0, api: null };";

[[noreturn]] void engine_fatal(void*, const char* msg) {
    std::fprintf(stderr, "engine fatal error: %s\n", msg ? msg : "");
    std::abort();
}

// One engine for the whole session, with the stand-ins and the library
// compiled once; each run calls the library's program again, which starts
// it afresh.
duk_context* ctx = nullptr;

void start_engine() {
    ctx = duk_create_heap(nullptr, nullptr, nullptr, nullptr, engine_fatal);
    FUZZ_CHECK(ctx != nullptr, "no engine heap");
    FUZZ_CHECK(duk_peval_string_noresult(ctx, kStubs) == 0, "the stand-in natives do not run");
    duk_push_string(ctx, "/fuzz/lib/qova.js");
    if (duk_pcompile_lstring_filename(ctx, 0, library_source.data(), library_source.size()) != 0) {
        std::fprintf(stderr, "the library does not compile: %s\n", duk_safe_to_string(ctx, -1));
        std::abort();
    }
    duk_put_global_string(ctx, "__fuzz_library");
}

struct Run {
    std::vector<std::string> keys;
    std::vector<std::string> logs;
    double work = 0;
    int code = -1;
    std::string error;  // the library's own failure, if it threw
};

Run run_library(const std::vector<Event>& events) {
    Run run;
    duk_push_array(ctx);
    duk_uarridx_t n = 0;
    for (const Event& e : events) {
        std::string s = e.pause ? std::string() : to_engine(e.bytes);
        duk_push_lstring(ctx, s.data(), s.size());
        duk_put_prop_index(ctx, -2, n++);
    }
    duk_put_global_string(ctx, "__fuzz_events");
    FUZZ_CHECK(duk_peval_string_noresult(ctx, kFreshRun) == 0, "no fresh run");

    duk_get_global_string(ctx, "__fuzz_library");
    if (duk_pcall(ctx, 0) != 0) run.error = duk_safe_to_string(ctx, -1);
    else run.code = duk_get_int(ctx, -1);
    duk_pop(ctx);

    duk_get_global_string(ctx, "__fuzz");
    duk_get_prop_string(ctx, -1, "work");
    run.work = duk_get_number(ctx, -1);
    duk_pop(ctx);
    duk_get_prop_string(ctx, -1, "keys");
    duk_size_t count = duk_get_length(ctx, -1);
    for (duk_size_t i = 0; i < count; ++i) {
        duk_get_prop_index(ctx, -1, duk_uarridx_t(i));
        duk_size_t len = 0;
        const char* s = duk_safe_to_lstring(ctx, -1, &len);
        std::string key;
        FUZZ_CHECK(from_engine(s, len, key), "a key holds a character above U+00FF");
        run.keys.push_back(key);
        duk_pop(ctx);
    }
    duk_pop(ctx);
    duk_get_prop_string(ctx, -1, "logs");
    count = duk_get_length(ctx, -1);
    for (duk_size_t i = 0; i < count; ++i) {
        duk_get_prop_index(ctx, -1, duk_uarridx_t(i));
        run.logs.push_back(duk_safe_to_string(ctx, -1));
        duk_pop(ctx);
    }
    duk_pop(ctx);
    duk_pop(ctx);
    // What the run made goes now, so each run ends with the heap it found.
    duk_gc(ctx, 0);
    duk_gc(ctx, 0);
    return run;
}

double base_work = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::ifstream f(QOVA_LIB_DIR "/qova.js", std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    library_source = s.str();
    if (library_source.empty()) {
        std::fprintf(stderr, "cannot read %s\n", QOVA_LIB_DIR "/qova.js");
        std::abort();
    }
    // Each byte of the library is one character, as the host loads it.
    library_source = to_engine(library_source);
    start_engine();
    base_work = run_library({}).work;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // The reads' lengths from the end of the input, their bytes from its
    // front; a read of length 0 is a pause.
    const int repeats = in.ConsumeIntegralInRange<int>(1, 64);
    std::vector<Event> plan;
    while (in.remaining_bytes() > 0) {
        size_t len = in.ConsumeIntegralInRange<size_t>(0, 255);
        Event e;
        if (len == 0) {
            e.pause = true;
        } else {
            e.bytes = in.ConsumeBytesAsString(len);
            if (e.bytes.empty()) break;
        }
        plan.push_back(std::move(e));
    }
    // The first read once, the others as often as the input says, so that
    // a sequence can be opened once and never closed.
    std::vector<Event> events;
    size_t total = 0;
    auto add = [&](const Event& e) {
        if (e.pause && !events.empty() && events.back().pause) return;  // one pause is as long as two
        events.push_back(e);
        total += e.bytes.size();
    };
    if (!plan.empty()) add(plan[0]);
    for (int r = 0; r < repeats && total < kStreamMax; ++r)
        for (size_t i = 1; i < plan.size(); ++i) add(plan[i]);

    Run run = run_library(events);
    if (!run.error.empty()) std::fprintf(stderr, "library error: %s\n", run.error.c_str());
    FUZZ_CHECK(run.error.empty(), "the library threw");
    // A door that ends by itself leaves nothing in the log.
    for (const std::string& line : run.logs) std::fprintf(stderr, "logged: %s\n", line.c_str());
    FUZZ_CHECK(run.logs.empty(), "the library logged a failure");
    FUZZ_CHECK(run.code == 0, "the library did not end with exit code 0");
    // one character or a name ("BACKSPACE" is the longest)
    for (const std::string& k : run.keys) FUZZ_CHECK(!k.empty() && k.size() <= 9, "a key that is no key");
    std::vector<std::string> want = expected_keys(events);
    if (run.keys != want) {
        std::fprintf(stderr, "keys: %zu, expected %zu\n", run.keys.size(), want.size());
        for (size_t i = 0; i < run.keys.size() || i < want.size(); ++i) {
            const char* got = i < run.keys.size() ? run.keys[i].c_str() : "-";
            const char* exp = i < want.size() ? want[i].c_str() : "-";
            if (i < run.keys.size() && i < want.size() && run.keys[i] == want[i]) continue;
            std::fprintf(stderr, "first difference at key %zu: got '%s', expected '%s'\n", i, got, exp);
            break;
        }
    }
    FUZZ_CHECK(run.keys == want, "the keys differ from the stream's");
    if (run.work > base_work + kWorkPerByte * double(total))
        std::fprintf(stderr, "work %.0f for %zu bytes (%.0f at rest)\n", run.work, total, base_work);
    FUZZ_CHECK(run.work <= base_work + kWorkPerByte * double(total), "work grows faster than the stream");
    return 0;
}
