// Finalizers that call the door API while the library itself is inside a
// call: the library's input buffer, ending and colour state stay right.
#include <gtest/gtest.h>

#include "door_caller.h"

TEST(DoorReentry, FinalizerCallsTheApiWhileTheDoorWaitsForKeys) {
    // The idle warning's text comes from a getter that drops the last
    // reference to an object with a finalizer, so the finalizer runs while
    // the library is inside getkey. It writes in colour, asks for a key
    // (and waits for one).
    TempInstall inst;
    install_real_library(inst);
    inst.write_file("door.js", R"JS(
var keys = [], finKeys = [];
function fin() {
    color('green');
    write('FIN>');
    var k = getkey(1500);
    if (k) finKeys.push(k);
}
Object.defineProperty(texts, 'idleWarning', { get: function () {
    var o = {};
    Duktape.fin(o, fin);
    o = null;
    return 'Still there?';
} });
setIdleTimeout(2);
color('yellow');
while (keys.length + finKeys.length < 3) keys.push(getkey());
write('KEYS:' + finKeys.join('') + '/' + keys.join(''));
)JS");
    CallerSession s;
    s.write_dropfile(inst);
    s.start(inst, {"door.js"});
    ASSERT_TRUE(s.wait_for("FIN>")) << s.wire;
    s.type("xyz");
    // The finalizer's own wait ends at once: the library is already reading.
    EXPECT_TRUE(s.wait_for("KEYS:/xyz")) << s.wire;
    EXPECT_EQ(0, s.finish().exit_code);
    // The warning keeps the cursor and colours with the terminal (the screen
    // was never cleared), and the first key blanks its row again: the colour
    // the finalizer chose (green) is the one the door writes on in.
    size_t warned = s.wire.find("Still there?");
    EXPECT_NE(std::string::npos, warned) << s.wire;
    EXPECT_NE(std::string::npos, s.wire.find("\x1b[0;32;40mFIN>")) << s.wire;
    EXPECT_NE(std::string::npos, s.wire.find("\x1b[2K\x1b" "8KEYS:", warned)) << s.wire;
}
