// A door's own code in more files (include, require) and JSON data files
// shared by nodes, through the real runtime library and its parts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "door_caller.h"
#include "harness.h"

namespace {

// One extra file for run_door, with its path relative to the door's own directory.
struct DoorFile {
    const char* path;
    const char* text;
};

// Installs the library, door.js and `files`, runs the door without a caller.
RunResult run_door(const TempInstall& inst, const std::string& door, const std::vector<DoorFile>& files = {}) {
    // The door sits in door/ while the program runs in the directory above, so a test can tell
    // paths taken from the door's place from those taken from the working directory.
    install_real_library(inst);
    inst.write_file("door/door.js", door);
    for (const auto& f : files) inst.write_file(std::string("door/") + f.path, f.text);
    RunOptions o;
    o.args = {"-N", "door/door.js"};
    o.cwd = inst.dir();
    Process p;
    p.start(inst.exe(), o);
    return p.finish();
}

}  // namespace

TEST(DoorCode, IncludedFilesShareTheDoorsGlobalsAndRunOnce) {
    TempInstall inst;
    // `loaded` would be 2 if the second include ran the file again. a and b are one module object,
    // so a.bump() shows up as b.count() being 1, while `hidden` stays out of the door's globals.
    RunResult r = run_door(inst, R"JS(
include('lib/helpers');                  // ".js" added, relative to the door
include('./lib/../lib/helpers.js');      // the same file: not run again
var a = require('lib/counter');
var b = require('lib/counter.js');
a.bump();
log('helpers ' + loaded + ' ' + shout('hi') + ' counter ' + b.count() + ' same ' + (a === b) +
    ' private ' + typeof hidden + ' text ' + a.word);
)JS", {
        {"lib/helpers.js", "var loaded = (typeof loaded === 'number' ? loaded : 0) + 1;\n"
                           "function shout(s) { return s.toUpperCase() + '!'; }\n"},
        // a module requires beside itself, sees the door API, keeps its vars
        {"lib/counter.js", "var hidden = 0;\nvar util = require('./util');\n"
                           "exports.bump = function () { hidden = util.inc(hidden); };\n"
                           "exports.count = function () { return hidden; };\n"
                           "exports.word = 'caf\xC3\xA9 \xE2\x95\x94';\n"},  // UTF-8 source: café ╔
        {"lib/util.js", "#!/usr/bin/env qova\nexports.inc = function (n) { return n + 1; };\n"},
    });
    EXPECT_EQ(0, r.exit_code) << r.out << inst.log();
    // The exported word is UTF-8 in its source and CP437 in the log. A count of 1 also shows that
    // util.js loaded from beside counter.js and that its "#!" line did no harm.
    EXPECT_NE(std::string::npos, inst.log().find("helpers 1 HI! counter 1 same true private undefined text caf\x82 \xC9"))
        << inst.log();
}

TEST(DoorCode, ErrorsInIncludedFilesNameTheirFileAndLine) {
    struct Case {
        const char* door;
        DoorFile file;
        const char* logged;
    };
    const Case cases[] = {
        {"include('inc/boom.js');\n", {"inc/boom.js", "// one\n\nfunction boom() { null.x; }\nboom();\n"},
         "inc/boom.js:3)"},
        {"var m = require('inc/late');\nm.go();\n", {"inc/late.js", "exports.go = function () {\n  throw new Error('late');\n};\n"},
         "inc/late.js:2)"},
        {"require('inc/es6');\n", {"inc/es6.js", "var a = 1;\nlet b = 2;\n"},
         "SyntaxError: inc/es6.js line 2: "},
        {"include('inc/syntax');\n", {"inc/syntax.js", "var a = 1;\n\nvar s = 'open;\n"},
         "SyntaxError: inc/syntax.js line 3: "},
        {"require('inc/none');\n", {"inc/other.js", ""},
         "Error: require('inc/none'): cannot read "},
    };
    for (const auto& c : cases) {
        // A new install for each case keeps an earlier case's log lines from satisfying the
        // search.
        TempInstall inst;
        RunResult r = run_door(inst, c.door, {c.file});
        EXPECT_EQ(2, r.exit_code) << c.door;
        EXPECT_NE(std::string::npos, inst.log().find(c.logged)) << c.door << inst.log();
    }
    TempInstall inst;
    // The advice about newer JavaScript must also appear when the fault is in a required file and
    // not in the door itself.
    run_door(inst, "require('inc/es6');\n", {{"inc/es6.js", "var a = 1;\nlet b = 2;\n"}});
    EXPECT_NE(std::string::npos, inst.log().find("Doors are written in ECMAScript 5.1")) << inst.log();
}

TEST(DoorCode, JsonUpdatesFromManyNodesLoseNothing) {
    // Four nodes add 150 entries each to one list and one counter.
    TempInstall inst;
    install_real_library(inst);
    // Each node appends i to the list under its own tag and raises the shared count in the same
    // callback, so a lost update shows in both. A false result from updateJSON ends that node with
    // code 3.
    inst.write_file("door/door.js", R"JS(
while (!native.exists('go')) sleep(1);
for (var i = 0; i < 150; i++) {
    var ok = updateJSON('data.json', function (d) {
        d.count = (d.count || 0) + 1;
        (d[args[0]] = d[args[0]] || []).push(i);
    });
    if (!ok) exit(3);
}
)JS");
    // Held by pointer, so that the growing vector never has to move a running Process.
    std::vector<std::unique_ptr<Process>> nodes;
    for (const char* tag : {"A", "B", "C", "D"}) {
        RunOptions o;
        o.args = {"-N", "door/door.js", tag};
        o.cwd = inst.dir();
        o.timeout_ms = 60000;
        nodes.push_back(std::make_unique<Process>());
        nodes.back()->start(inst.exe(), o);
    }
    // Every node sleeps until this file exists. As it is written after the last start, no node can
    // finish its updates before the others are launched.
    inst.write_file("go", "");
    for (auto& p : nodes) EXPECT_EQ(0, p->finish().exit_code) << inst.log();

    // Runs after all four nodes have ended. It expects 4 x 150 = 600 and, for each tag, the values
    // 0 to 149 in order, which also rules out doubled or swapped entries.
    inst.write_file("door/check.js", R"JS(
var d = readJSON('data.json');
var whole = ['A', 'B', 'C', 'D'].every(function (t) {
    return d[t].length === 150 && d[t].every(function (v, k) { return v === k; });
});
log('count ' + d.count + ' whole ' + whole);
)JS");
    RunOptions o;
    o.args = {"-N", "door/check.js"};
    o.cwd = inst.dir();
    EXPECT_EQ(0, inst.run(o).exit_code);
    EXPECT_NE(std::string::npos, inst.log().find("count 600 whole true")) << inst.log();
}

TEST(DoorCode, JsonThatDoesNotParseIsReportedAndKept) {
    TempInstall inst;
    // These files lie in the working directory, not in door/: data paths are not taken from the
    // door's place as include paths are.
    inst.write_file("data.json", "{\"a\": 1,,}");
    // A file of nothing but white space counts as blank and yields the default, not a parse error.
    inst.write_file("empty.json", "  \n");
    RunResult r = run_door(inst, R"JS(
log('missing ' + readJSON('none.json') + ' ' + JSON.stringify(readJSON('none.json', {n: 1})) +
    ' blank ' + JSON.stringify(readJSON('empty.json', [])));
var called = false;
try {
    updateJSON('data.json', function (d) { called = true; return {}; });
} catch (e) {
    log('update: ' + e.message + ' called ' + called);
}
updateJSON('kept.json', function (d) { return null; });
log('kept ' + native.exists('kept.json'));
readJSON('data.json');
)JS");
    // The script catches the failure of updateJSON but not that of the last readJSON, which ends
    // the door as an uncaught error.
    EXPECT_EQ(2, r.exit_code);
    const std::string log = inst.log();
    EXPECT_NE(std::string::npos, log.find("missing null {\"n\":1} blank []")) << log;
    EXPECT_NE(std::string::npos, log.find("update: data.json is not valid JSON (")) << log;
    // The callback never runs on data that does not parse, so it cannot replace the file with a
    // fresh object.
    EXPECT_NE(std::string::npos, log.find("it was left as it is called false")) << log;
    // Returning null from the callback means that nothing is written, so no file appears.
    EXPECT_NE(std::string::npos, log.find("kept false")) << log;
    EXPECT_NE(std::string::npos, log.find("Door error in door.js: SyntaxError: data.json is not valid JSON")) << log;
    // The damaged text must survive byte for byte, so that it can still be repaired by hand.
    EXPECT_EQ("{\"a\": 1,,}", inst.read_file("data.json"));
}
