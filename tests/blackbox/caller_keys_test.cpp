// The runtime library's key decoder against what callers' links really
// deliver: Enter split over two reads of a raw link, and floods of every
// shape, whose cost must grow with their length and no faster.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "door_caller.h"

namespace {

struct KeyDoor : CallerSession {
    TempInstall inst;

    explicit KeyDoor(const std::string& door) {
        install_real_library(inst);
        inst.write_file("door.js", door);
        write_dropfile(inst);
    }
};

// CPU seconds (user and system) the process has used so far.
double cpu_seconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

std::string repeat(const std::string& s, size_t total) {
    std::string out;
    out.reserve(total + s.size());
    while (out.size() < total) out += s;
    return out;
}

}  // namespace

TEST(CallerKeys, EnterSplitOverTwoRawReadsIsOneKey) {
    // The shim's raw link hands over CR and LF as they arrive: here in two
    // reads, the LF only after the door has taken the CR.
    KeyDoor d("var name = input({ max: 20 });\n"
              "var sure = yesno('Delete everything?', true);\n"
              "send('GOT:' + name + ':' + sure + '.');\n");
    d.start(d.inst, {"-R", "door.js"});
    d.type("name\r");
    ASSERT_TRUE(d.wait_for("Delete everything?")) << d.wire;
    d.type("\n");
    // the question is still open: the LF was the rest of the first Enter
    ASSERT_EQ(-1, d.wait_for_any({"GOT:"}, 500)) << d.wire;
    d.type("n");
    EXPECT_TRUE(d.wait_for("GOT:name:false.")) << d.wire;
    EXPECT_EQ(0, d.finish().exit_code);
}

TEST(CallerKeys, EveryShapeOfFloodCostsTimeLinearInItsLength) {
    // Each round: the caller sends 1 MB of one shape and then Z; the door
    // counts the keys before the Z. A key taken from a long queue, or an
    // escape sequence that never ends, must cost no more than a plain key.
    KeyDoor d(R"JS(
setIdleTimeout(0);
setTimeWarnings(false);
for (;;) {
    send('READY\r\n');
    var first = getkey();
    if (first === 'Q') break;
    if (first === 'D') {
        var t = detectTerminal(60000);
        send('DETECTED ' + t.rows + 'x' + t.cols + '\r\n');
        first = getkey();
    }
    var n = 0;
    for (var k = first; k !== 'Z'; k = getkey()) n++;
    send('DONE ' + n + '\r\n');
}
)JS");
    d.start(d.inst, {"door.js"});
    const size_t mb = 1 << 20;
    const struct {
        const char* name;
        std::string flood;
        size_t keys;  // the keys the door must count
    } shapes[] = {
        {"plain keys", repeat("abcdefgh", mb), mb},
        {"ESC [ and endless digits", "\x1b[" + repeat("1234567890", mb), 0},
        {"ESC [ and endless semicolons", "\x1b[" + repeat(";", mb), 0},
        {"short complete sequences", repeat("\x1b[A", mb), mb / 3 + 1},
        {"lone escapes", repeat("\x1b", mb), mb},
    };
    double plain = -1;  // the first shape's cost, the measure for the others
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(d.wait_for("READY\r\n", 60000)) << d.wire.substr(d.seen);
        double before = cpu_seconds(d.proc.pid());
        d.type(s.flood + "Z");
        // an abandoned sequence gives its bytes as keys: one key a byte
        size_t want = s.keys ? s.keys : s.flood.size();
        ASSERT_TRUE(d.wait_for("DONE " + std::to_string(want) + "\r\n", 90000)) << d.wire.substr(d.seen, 200);
        double used = cpu_seconds(d.proc.pid()) - before;
        if (plain < 0) plain = used;
        EXPECT_LT(used, 5 * plain + 2.0) << "plain keys took " << plain << " s";
    }
    {
        SCOPED_TRACE("keys flooded while the terminal is asked its size");
        ASSERT_TRUE(d.wait_for("READY\r\n", 60000));
        double before = cpu_seconds(d.proc.pid());
        d.type("D" + repeat("abcdefgh", mb) + "\x1b[1;1R\x1b[30;100R");
        ASSERT_TRUE(d.wait_for("DETECTED 30x100\r\n", 90000)) << d.wire.substr(d.seen, 200);
        d.type("Z");
        // the keys kept for the door are the first of the flood
        ASSERT_TRUE(d.wait_for("DONE 4096\r\n", 30000)) << d.wire.substr(d.seen, 200);
        double used = cpu_seconds(d.proc.pid()) - before;
        EXPECT_LT(used, 5 * plain + 2.0) << "plain keys took " << plain << " s";
    }
    ASSERT_TRUE(d.wait_for("READY\r\n"));
    d.type("Q");
    EXPECT_EQ(0, d.finish().exit_code);
}
