// Notices that leave the screen as it was, pop-ups and windows that put back
// what was under them, and Ctrl-R, on screens of three sizes and for callers
// without ANSI; through the door in fixtures/screens.js.
var KIT = 'fixtures/screens.js';
var SIZES = [[25, 80], [25, 40], [43, 132]];

// Every cell's character and colours, and the cursor.
function snap(c) {
    var cells = [];
    var rows = c.screen().split('\n');
    for (var r = 1; r <= rows.length; r++) {
        var line = [];
        for (var k = 1; k <= 400; k++) {
            var x = c.cell(r, k);
            if (k > rows[r - 1].length + 1 && x.bg === 0 && x.char === ' ') break;
            line.push(x.fg + '/' + x.bg);
        }
        cells.push(line.join(' '));
    }
    return { rows: rows, cells: cells, cursor: c.cursor() };
}

// Where two snapshots differ first, or null.
function difference(a, b) {
    for (var r = 0; r < a.rows.length; r++) {
        if (a.rows[r] !== b.rows[r]) return 'row ' + (r + 1) + ': "' + a.rows[r] + '" then "' + b.rows[r] + '"';
        if (a.cells[r] !== b.cells[r]) return 'colours of row ' + (r + 1) + ': ' + a.cells[r] + ' then ' + b.cells[r];
    }
    if (a.cursor.row !== b.cursor.row || a.cursor.col !== b.cursor.col) {
        return 'cursor ' + JSON.stringify(a.cursor) + ' then ' + JSON.stringify(b.cursor);
    }
    return null;
}

// Waits until the caller's screen is `want` (a snapshot, or a function of
// the snapshot now that says what differs).
function becomes(c, want, message) {
    var diff;
    for (var t = 0; t < 60; t++) {
        var now = snap(c);
        diff = typeof want === 'function' ? want(now) : difference(want, now);
        if (diff === null) return now;
        sleep(50);
    }
    fail((message || '') + ': ' + diff + '\n' + c.screen());
}

// The snapshot with the changes given: { row: text } and the cursor.
function changed(s, rows, cursor) {
    var out = { rows: s.rows.slice(), cells: s.cells, cursor: cursor || s.cursor };
    Object.keys(rows).forEach(function (r) { out.rows[+r - 1] = rows[r]; });
    return out;
}

// Results the door wrote ("got: <JSON>").
function result(c) {
    var at = c.waitFor(/got: (.*)$/);
    return JSON.parse(at.match[1]);
}

// What each widget does before and after the notice: a key that changes
// nothing, then one that carries on.
var WIDGETS = {
    menu: {
        args: function (size) { return ['menu', JSON.stringify({ idle: 20, placed: size[1] !== 80 })]; },
        before: function (c) {
            c.waitFor('Leave port');
            c.key('DOWN');
            becomes(c, function (s) { return c.cell(7, 4).bg === 4 && c.cell(6, 4).bg === 0 ? null : 'Sell cargo lit'; });
        },
        idleKey: 'z',  // no item's key
        after: function (c) {
            c.key('DOWN');
            becomes(c, function () { return c.cell(8, 4).bg === 4 && c.cell(7, 4).bg === 0 ? null : 'the bank lit'; });
            ['Buy cargo', 'Sell cargo', 'Visit the bank', 'Ship yard', 'Read news', 'Leave port'].forEach(function (item, k) {
                assertEqual(c.row(6 + k).slice(0, 4 + item.length), '    ' + item, 'each item once, in its place');
            });
            c.key('ENTER');
            assertEqual(result(c), 2);
        }
    },
    field: {
        args: function () { return ['field', JSON.stringify({ idle: 20 })]; },
        before: function (c) {
            c.waitForPrompt('Ship name:');
            c.send('abc');
            c.waitForPrompt('Ship name: abc');
        },
        idleKey: 'END',
        after: function (c, s0) {
            c.send('d');
            var at = s0.cursor, rows = {}, line = s0.rows[at.row - 1];
            rows[at.row] = line.slice(0, at.col - 1) + 'd' + line.slice(at.col);
            becomes(c, changed(s0, rows, { row: at.row, col: at.col + 1 }), 'd typed after the notice');
            c.key('ENTER');
            assertEqual(result(c), 'abcd');
        }
    },
    editor: {
        args: function () { return ['editor', JSON.stringify({ idle: 20 })]; },
        before: function (c) {
            c.waitFor(/\^Z save|Ctrl-Z save/);
            c.send('hello there');
            c.waitForPrompt('hello there');
        },
        idleKey: 'END',
        after: function (c) {
            c.send('!');
            c.waitForPrompt('hello there!');
            c.key('CTRL-Z');
            assertEqual(result(c), 'hello there!');
        }
    }
};

test('the idle warning inside a menu, a field and the editor leaves the screen as it was', function () {
    var runs = [];
    SIZES.forEach(function (size) {
        Object.keys(WIDGETS).forEach(function (name) {
            var w = WIDGETS[name];
            runs.push({ name: name + ' ' + size.join('x'), w: w, size: size,
                        c: door(KIT, { args: w.args(size), rows: size[0], cols: size[1] }) });
        });
    });
    runs.forEach(function (run) {
        run.w.before(run.c);
        run.s0 = snap(run.c);
    });
    runs.forEach(function (run) {
        var c = run.c;
        var at = c.waitFor('Are you still there?', 15000);
        assert(at.row >= run.size[0] - 1, run.name + ': the warning on the bottom rows');
        if (run.w.idleKey.length === 1) c.send(run.w.idleKey);
        else c.key(run.w.idleKey);
        becomes(c, run.s0, run.name + ': the screen once the warning is gone');
        run.w.after(c, run.s0);
        c.hangup();
    });
});

test('a door\'s own notice at the bottom, the top or in a pop-up goes after its time', function () {
    /** @type {Array<['bottom' | 'top' | 'popup', number[]]>} */
    var cases = [['bottom', SIZES[0]], ['top', SIZES[1]], ['popup', SIZES[2]], ['popup', SIZES[1]]];
    cases.forEach(function (t) {
        var size = t[1];
        var plain = door(KIT, { args: ['field'], rows: size[0], cols: size[1] });
        var text = 'Node 2 has docked at the |14Trading Post|15 with a hold full of spice.';
        var noted = door(KIT, { args: ['field', JSON.stringify({ notify: text, notice: { where: t[0], seconds: 3 } })],
                                rows: size[0], cols: size[1] });
        plain.waitForPrompt('Ship name:');
        noted.waitForPrompt('Ship name:');
        noted.send('.');
        var at = noted.waitFor('Node 2 has docked');
        if (t[0] === 'bottom') assert(at.row >= size[0] - 1, 'at the bottom');
        if (t[0] === 'top') assertEqual(at.row, 1, 'at the top');
        if (t[0] === 'popup') assert(noted.find('\u2554'), 'in a box');
        assertEqual(noted.cell(at.row, at.col).fg, 15, t[0] + ': white');
        assertEqual(noted.cell(at.row, at.col).bg, 1, t[0] + ': on blue');
        noted.waitForGone('Node 2 has docked');
        becomes(noted, snap(plain), t.join(' '));
        noted.send('x');
        noted.key('ENTER');
        assertEqual(result(noted), 'x');
        plain.hangup();
        noted.hangup();
    });
});

test('a pop-up and a window put back what was under them, cursor and colours', function () {
    SIZES.forEach(function (size, n) {
        // the first with a notice still up as the pop-up opens: it is no part of what comes back
        var opts = n === 0 ? { notify: 'Node 2 has docked.' } : {};
        var c = door(KIT, { args: ['popup', JSON.stringify(opts)], rows: size[0], cols: size[1] });
        c.waitForPrompt('Press p');
        var s0 = snap(c);
        c.send('p');
        c.waitFor('credits?');
        if (opts.notify) assert(c.find('Node 2 has docked.'), 'the notice stays while the pop-up is up');
        c.send('y');
        var after = {};
        after[4] = s0.rows[3] + ' after';
        after[size[0] - 2] = ' got: "Y"';
        becomes(c, function (now) {
            var want = changed(s0, after, now.cursor);
            want.cells = now.cells.slice();
            // the colours of every row but the two the door wrote on afterwards
            for (var r = 0; r < s0.cells.length; r++) if (!after[r + 1]) want.cells[r] = s0.cells[r];
            return difference(want, now);
        }, size.join('x') + ' pop-up');

        c = door(KIT, { args: ['window'], rows: size[0], cols: size[1] });
        c.waitForPrompt('Press w');
        s0 = snap(c);
        c.send('w');
        c.waitForPrompt('inside');
        c.send('k');
        c.waitForPrompt('Press w moved on');
        c.send('k');
        var done = {};
        done[size[0] - 2] = ' got: [true,true,false]';
        becomes(c, function (now) {
            var want = changed(s0, done, now.cursor);
            want.cells = now.cells.slice();
            for (var r = 0; r < s0.cells.length; r++) if (!done[r + 1]) want.cells[r] = s0.cells[r];
            return difference(want, now);
        }, size.join('x') + ' window and saved rows');
    });
});

test('Ctrl-R draws the screen again, from the model or with the door\'s own redraw', function () {
    /** @type {Array<[{ redraw?: boolean }, number[]]>} */
    var cases = [[{}, SIZES[0]], [{ redraw: true }, SIZES[1]], [{}, SIZES[2]]];
    cases.forEach(function (t) {
        var size = t[1];
        var clean = door(KIT, { args: ['field'], rows: size[0], cols: size[1] });
        var noisy = door(KIT, { args: ['garble', JSON.stringify(t[0])], rows: size[0], cols: size[1] });
        clean.waitForPrompt('Ship name:');
        clean.send('ab');
        clean.waitForPrompt('Ship name: ab');
        noisy.waitFor('NOISE');
        noisy.send('ab');
        noisy.waitForPrompt('ab');
        noisy.key('CTRL-R');
        var want = snap(clean);
        becomes(noisy, want, JSON.stringify(t[0]) + ' ' + size.join('x'));
        noisy.send('c');
        noisy.key('ENTER');
        assertEqual(result(noisy), 'abc');
        clean.hangup();
        noisy.hangup();
    });
});

test('without ANSI a notice goes on a line of its own and the line typed on comes again', function () {
    var c = door(KIT, { args: ['plain', JSON.stringify({ idle: 10 })], ansi: false, answers: false });
    c.waitForPrompt('Ship name:');
    c.send('ab');
    c.waitForPrompt('Ship name: ab');
    c.key('CTRL-R');
    c.waitForPrompt('Ship name: ab');
    assertEqual(c.cursor().row, 3, 'Ctrl-R: the line again below');
    var at = c.waitFor('Are you still there?', 15000);
    assertEqual(c.row(at.row - 1), 'Ship name: ab');
    c.waitForPrompt('Ship name: ab');
    assertEqual(c.cursor().row, at.row + 1, 'the prompt and the text so far below the notice');
    c.send('c');
    c.key('ENTER');
    assertEqual(result(c), 'abc');
    c.waitForPrompt('1:');
    c.send('hello');
    for (var t = 0; t < 300 && c.screen().split('Are you still there?').length < 3; t++) sleep(50);
    assertEqual(c.screen().split('Are you still there?').length, 3, 'a second warning');
    c.waitForPrompt(/^ *1: hello$/);
    c.line(' you');
    c.line('/s');
    c.waitFor('got: "hello you"');
});

test('more output than the library keeps, and a screen it never saw cleared', function () {
    var c = door(KIT, { args: ['long'] });
    assertEqual(JSON.stringify(result(c)), '[1024,true,true,true]', 'kept after a pause, lost past the limit, back after cls');

    // no clear screen yet: the notice on the bottom row, the cursor kept by the terminal
    c = door(KIT, { args: ['plain', JSON.stringify({ notify: 'Node 2 has docked.' })] });
    c.waitForPrompt('Ship name:');
    c.send('.');
    var at = c.waitFor('Node 2 has docked.');
    assertEqual(at.row, 25);
    c.waitForGone('Node 2 has docked.');
    c.send('ab');
    c.waitForPrompt('Ship name: ab');
    assertEqual(c.cursor().row, 2, 'the field where it was');
    assertEqual(c.row(25), '', 'the notice gone');
    c.hangup();
});
