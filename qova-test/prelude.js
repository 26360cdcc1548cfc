// qova-test's own script: the calls a door test uses (test, door, assert,
// the caller's screen and keys), written over the harness natives that
// script_host.cpp hands in as N. Its value is a function that runs one test
// file and returns [passed, failed]; the build compiles this file into
// qova-test, so the harness stays one executable.
(function (N, fileName, testFn) {
    'use strict';
    var DEFAULT_WAIT = 5000;
    var tests = [];
    var callers = [];
    var lastCaller = null;
    var passed = 0, failed = 0;

    function Failure(message) {
        var e = new Error(message);
        e.qovaFailure = true;
        return e;
    }
    function fail(message) { throw Failure(message === undefined ? 'failed' : String(message)); }
    // A value as a failure message shows it: strings quoted, and what JSON
    // would hide or change (undefined, NaN, Infinity, -0, functions, cycles)
    // named as it is.
    function show(v, depth, seen) {
        depth = depth || 0;
        seen = seen || [];
        if (v === undefined) return 'undefined';
        if (v === null) return 'null';
        if (typeof v === 'number') return v === 0 && 1 / v < 0 ? '-0' : String(v);
        if (typeof v === 'string') return JSON.stringify(v);
        if (typeof v === 'boolean') return String(v);
        if (typeof v === 'function') return 'function' + (v.name ? ' ' + v.name : '') + '()';
        if (typeof v !== 'object') return String(v);
        if (v instanceof RegExp) return String(v);
        if (v instanceof Date) return 'Date(' + (isNaN(v.getTime()) ? 'invalid' : v.toISOString()) + ')';
        if (v instanceof Error) return String(v);
        if (seen.indexOf(v) >= 0) return '[circular]';
        var isArray = Array.isArray(v);
        if (depth >= 4) return isArray ? '[...]' : '{...}';
        seen.push(v);
        var keys = isArray ? null : Object.keys(v), n = isArray ? v.length : keys.length;
        var parts = [], most = 40;
        for (var i = 0; i < n && i < most; i++) {
            if (isArray) { parts.push(show(v[i], depth + 1, seen)); continue; }
            var k = keys[i];
            parts.push((/^[A-Za-z_$][A-Za-z0-9_$]*$/.test(k) ? k : JSON.stringify(k)) + ': ' +
                       show(v[k], depth + 1, seen));
        }
        if (n > most) parts.push('... ' + (n - most) + ' more');
        seen.pop();
        return isArray ? '[' + parts.join(', ') + ']' : '{' + parts.join(', ') + '}';
    }
    // Equality as assertEqual means it: the same value, so NaN equals NaN and
    // 0 differs from -0; objects and arrays are the same only when they are
    // one object.
    function same(a, b) {
        if (a !== a) return b !== b;
        if (a === 0 && b === 0) return 1 / a === 1 / b;
        return a === b;
    }
    function wait(ms) { return ms === undefined ? DEFAULT_WAIT : ms; }

    function Caller(id, opts) {
        this.id = id;
        this.typedAt = 0;
        this.node = opts.node;
        this.door = opts.door;
    }
    Caller.prototype = {
        use: function () { lastCaller = this; N.pump(0); return this; },
        send: function (text) {
            this.use();
            this.typedAt = N.received(this.id);
            if (!N.send(this.id, String(text))) fail('cannot type ' + show(String(text)) + ': the line is down');
            return this;
        },
        key: function () {
            this.use();
            this.typedAt = N.received(this.id);
            for (var i = 0; i < arguments.length; i++) {
                var ok = N.key(this.id, String(arguments[i]));
                if (ok === null) fail('unknown key name ' + show(arguments[i]));
                if (!ok) fail('cannot press ' + arguments[i] + ': the line is down');
            }
            return this;
        },
        line: function (text) { return this.send(text === undefined ? '' : text).key('ENTER'); },
        row: function (n) { this.use(); return N.row(this.id, n - 1); },
        screen: function () { this.use(); return N.screen(this.id); },
        cursor: function () { this.use(); var c = N.cursor(this.id); return { row: c[0] + 1, col: c[1] + 1 }; },
        cell: function (row, col) {
            this.use();
            var c = N.cell(this.id, row - 1, col - 1);
            return { char: c[0], fg: c[1], bg: c[2], bold: c[3], blink: c[4], underline: c[5], reverse: c[6] };
        },
        find: function (what) {
            this.use();
            var rows = N.screen(this.id).split('\n');
            for (var r = 0; r < rows.length; r++) {
                var col = -1, text = rows[r];
                if (what instanceof RegExp) {
                    var m = what.exec(text);
                    if (m) return { row: r + 1, col: m.index + 1, match: m };
                } else if ((col = text.indexOf(String(what))) >= 0) {
                    return { row: r + 1, col: col + 1 };
                }
            }
            return null;
        },
        waitFor: function (what, ms) {
            this.use();
            var deadline = Date.now() + wait(ms);
            for (;;) {
                var at = this.find(what);
                if (at) return at;
                if (!N.online(this.id)) {
                    N.pump(50);
                    at = this.find(what);
                    if (at) return at;
                    fail('the door ended the call while waiting for ' + show(what));
                }
                if (Date.now() >= deadline) fail('timed out after ' + wait(ms) + ' ms waiting for ' + show(what));
                N.pump(Math.min(50, Math.max(1, deadline - Date.now())));
            }
        },
        prompt: function () {
            this.use();
            var c = N.cursor(this.id);
            return N.row(this.id, c[0]).slice(0, c[1]).replace(/\s+$/, '');
        },
        waitForPrompt: function (what, ms) {
            this.use();
            var deadline = Date.now() + wait(ms);
            var want = what instanceof RegExp ? what : String(what).replace(/\s+$/, '');
            for (;;) {
                if (N.received(this.id) > this.typedAt) {
                    var before = this.prompt();
                    var m = want instanceof RegExp ? want.exec(before)
                          : before.slice(before.length - want.length) === want ? [want] : null;
                    if (m) { var c = this.cursor(); return { row: c.row, col: c.col, match: m }; }
                }
                if (!N.online(this.id)) fail('the door ended the call while waiting for the prompt ' + show(what));
                if (Date.now() >= deadline)
                    fail('timed out after ' + wait(ms) + ' ms waiting for the prompt ' + show(what) +
                         ' (the cursor follows ' + show(this.prompt()) + ')');
                N.pump(Math.min(50, Math.max(1, deadline - Date.now())));
            }
        },
        waitForGone: function (what, ms) {
            this.use();
            var deadline = Date.now() + wait(ms);
            while (this.find(what)) {
                if (Date.now() >= deadline) fail('timed out after ' + wait(ms) + ' ms waiting for ' + show(what) + ' to go');
                N.pump(Math.min(50, Math.max(1, deadline - Date.now())));
            }
            return this;
        },
        snapshot: function (name) {
            this.use();
            var path = N.snapshot(this.id, String(name));
            if (!path) fail('cannot write the snapshot ' + show(String(name)));
            return path;
        },
        // Waits until the doors have sent nothing for `quietMs` (100 ms
        // unless given), so that a screen read or snapshot shows the whole
        // answer to the last keys; fails if they are still busy after `ms`.
        settle: function (quietMs, ms) {
            this.use();
            var quiet = quietMs === undefined ? 100 : quietMs | 0;
            if (!N.settle(quiet, wait(ms)))
                fail('the doors did not go quiet for ' + quiet + ' ms within ' + wait(ms) + ' ms');
            return this;
        },
        online: function () { this.use(); return N.online(this.id); },
        hangup: function () { this.use(); N.hangup(this.id); return this; },
        sighup: function () { this.use(); N.signal(this.id, 1); return this; },
        signal: function (sig) { this.use(); N.signal(this.id, sig); return this; },
        waitForExit: function (ms) {
            this.use();
            var code = N.wait(this.id, wait(ms));
            if (code < 0) fail('the door still runs after ' + wait(ms) + ' ms');
            return code;
        },
        localScreen: function () { this.use(); return N.local(this.id); }
    };

    // A file's form: 'text' (CP437 as Unicode, the default) or 'bytes'.
    function bytesForm(form) {
        if (form === undefined || form === 'text') return false;
        if (form === 'bytes') return true;
        fail('unknown file form ' + show(form) + " ('text' or 'bytes')");
    }

    function door(path, opts) {
        opts = opts || {};
        var args = (opts.args || []).map(String), hostArgs = (opts.hostArgs || []).map(String);
        var enter = opts.enter === undefined ? 'CR LF' : String(opts.enter);
        var clock = opts.clock === undefined ? 1 : opts.clock;
        if (typeof clock !== 'number' || !(clock >= 1 && clock <= 1000))
            fail('clock is how many times as fast as real time the door\'s clock runs: a number from 1 to 1000, not ' +
                 show(clock));
        var id = N.start({
            door: String(path),
            name: String(opts.name === undefined ? 'Test User' : opts.name),
            alias: String(opts.alias === undefined ? 'Tester' : opts.alias),
            node: opts.node | 0,
            level: opts.level === undefined ? 10 : opts.level | 0,
            minutes: opts.minutes === undefined ? 60 : opts.minutes | 0,
            ansi: opts.ansi !== false,
            rows: opts.rows === undefined ? 25 : opts.rows | 0,
            cols: opts.cols === undefined ? 80 : opts.cols | 0,
            enter: enter,
            args: args,
            hostArgs: hostArgs,
            answers: opts.answers !== false,
            clock: clock
        });
        if (typeof id === 'string') fail(id);
        var c = new Caller(id[0], { node: id[1], door: String(path) });
        callers.push(c);
        lastCaller = c;
        return c;
    }

    var api = {
        test: function (name, fn) {
            if (typeof fn !== 'function') fail('test ' + show(name) + ' needs a function');
            tests.push({ name: String(name), fn: fn });
        },
        door: door,
        assert: function (cond, message) { if (!cond) fail(message === undefined ? 'assertion failed' : message); },
        assertEqual: function (actual, expected, message) {
            if (same(actual, expected)) return;
            var want = show(expected), got = show(actual);
            var why = want !== got ? ''
                    : typeof actual === 'object' && actual !== null ? ' (equal contents, but two different objects)'
                    : ' (' + typeof expected + ' against ' + typeof actual + ')';
            fail((message ? message + ': ' : '') + 'expected ' + want + ', got ' + got + why);
        },
        project: function (root, opts) {
            if (!atTop) fail('project() belongs at the top of the test file, outside test()');
            var exclude = ((opts && opts.exclude) || []).map(String);
            var done = N.project(String(root), exclude);
            if (done !== true) fail(done);
        },
        fail: fail,
        sleep: function (ms) { N.sleep(ms | 0); },
        log: function () { return N.log(); },
        readFile: function (path, form) { return N.readFile(String(path), bytesForm(form)); },
        writeFile: function (path, text, form) {
            var bytes = bytesForm(form), done = N.writeFile(String(path), String(text), bytes);
            if (typeof done === 'number') {
                var hex = done.toString(16).toUpperCase();
                while (hex.length < 4) hex = '0' + hex;
                fail('cannot write ' + show(String(path)) + ': U+' + hex +
                     (done <= 0xFFFF ? ' ' + show(String.fromCharCode(done)) : '') +
                     ' has no ' + (bytes ? 'byte value' : 'CP437 byte'));
            }
            if (!done) fail('cannot write ' + show(String(path)));
        },
        print: function () { N.print(Array.prototype.join.call(arguments, ' ') + '\n'); }
    };
    Object.keys(api).forEach(function (k) {
        Object.defineProperty(this, k, { value: api[k], writable: true, configurable: true });
    }, (new Function('return this'))());

    function where(e) {
        var stack = String((e && e.stack) || ''), key = '(' + fileName + ':';
        var at = stack.indexOf(key);
        if (at < 0) return (e && e.lineNumber && e.fileName === fileName) ? fileName + ':' + e.lineNumber : fileName;
        var line = /^[0-9]+/.exec(stack.slice(at + key.length));
        return fileName + ':' + (line ? line[0] : '?');
    }

    function report(name, shortName, e) {
        failed++;
        var text = 'FAIL ' + name + '\n     ' + (e && e.qovaFailure ? e.message : String(e)) + '\n     at ' + where(e) + '\n';
        if (lastCaller) {
            N.settle(100);  // the picture shows the screen as it is now
            var png = N.snapshot(lastCaller.id, 'FAIL-' + shortName);
            text += '     screen of the caller on node ' + lastCaller.node + ' (' + lastCaller.door + ')' +
                    (png ? ', picture: ' + png : '') + ':\n' + N.report(lastCaller.id);
        }
        N.print(text);
    }

    function run(name, shortName, fn) {
        callers = [];
        lastCaller = null;
        var started = N.begin();
        if (started !== true) { report(name, shortName, Failure(started)); return false; }
        var ok = true;
        try { fn(); } catch (e) { report(name, shortName, e); ok = false; }
        N.end();
        return ok;
    }

    var label = fileName.replace(/^.*\//, '');
    var atTop = true;
    var topOk = run(label, 'top', testFn);
    atTop = false;
    if (topOk && tests.length === 0) { passed++; N.print('ok   ' + label + '\n'); }
    for (var i = 0; topOk && i < tests.length; i++) {
        if (run(label + ': ' + tests[i].name, tests[i].name, tests[i].fn)) {
            passed++;
            N.print('ok   ' + label + ': ' + tests[i].name + '\n');
        }
    }
    return [passed, failed];
})
