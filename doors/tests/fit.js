// Drawing that fits the caller's screen: boxes and pop-ups clipped at the
// edges, pop-up text wrapped at words, wrap() itself, and the message
// editor no wider than the screen.
var FIT = 'fit/screens.js';
var SIZES = [{ cols: 80, rows: 25 }, { cols: 40, rows: 25 }, { cols: 132, rows: 43 }];
var SMITH = 'The smith offers you the Iron Sword of the North, forged in dragon fire, ' +
            'for 1200 gold. Will you buy it?';

// The n-th result the door wrote ("got: <JSON>"), waiting for it.
function nth(c, n) {
    for (var t = 0; t < 5000; t += 50) {
        var seen = c.screen().split('\n').filter(function (l) { return /got: /.test(l); });
        if (seen.length >= n) return JSON.parse(seen[n - 1].slice(seen[n - 1].indexOf('got: ') + 5));
        sleep(50);
    }
    fail('no result ' + n + ' on the screen:\n' + c.screen());
}

// The text inside the pop-up's double border, its rows joined by blanks,
// after checking that every row of the box ends at the same column.
function popupText(c, cols) {
    var rows = c.screen().split('\n');
    var top = -1, bottom = -1, right = -1, text = [];
    for (var r = 0; r < rows.length; r++) {
        if (top < 0 && rows[r].indexOf('╔') >= 0) top = r;
        else if (top >= 0 && rows[r].indexOf('╚') >= 0) { bottom = r; break; }
    }
    assert(top >= 0 && bottom > top, 'a whole pop-up on the screen:\n' + c.screen());
    right = rows[top].lastIndexOf('╗');
    assert(right >= 0 && right < cols, 'the top right corner is on the screen');
    for (r = top + 1; r < bottom; r++) {
        var row = rows[r];
        assertEqual(row.lastIndexOf('║'), right, 'the right border of row ' + (r + 1));
        text.push(row.slice(row.indexOf('║') + 1, right).trim());
    }
    assertEqual(rows[bottom].lastIndexOf('╝'), right, 'the bottom right corner');
    return text.join(' ').trim();
}

test('a box past the right or bottom edge is cut there, over nothing else', function () {
    SIZES.forEach(function (s) {
        var c = door(FIT, { args: ['box'], cols: s.cols, rows: s.rows });
        c.waitForPrompt('drawn');
        var size = s.cols + 'x' + s.rows + ': ';
        assert(c.row(3).indexOf('┌─ Edge ') === s.cols - 10, size + c.row(3));
        assertEqual(c.cell(3, s.cols).char, '─', size + 'the top border runs to the last column');
        for (var r = 4; r <= 7; r++) assertEqual(c.row(r).slice(0, 6), 'row ' + r + ' ', size + 'nothing wrapped onto row ' + r);
        assertEqual(c.row(s.rows - 2).slice(0, 3), 'ro┌', size + 'the lower box\'s top');
        assertEqual(c.row(s.rows - 1).slice(2, 9), '│ one  ', size + c.row(s.rows - 1));
        assertEqual(c.row(s.rows).slice(2, 9), '│ two  ', size + 'the bottom row has the box\'s own line');
        c.send(' ');
        assertEqual(c.waitForExit(), 0);
    });
});

test('a pop-up wraps its text at words and grows up to the screen', function () {
    // a plain caller's size is not known: 80 columns
    SIZES.concat([{ cols: 80, rows: 25, ansi: false }]).forEach(function (s) {
        var ansi = s.ansi !== false;
        var c = door(FIT, { args: ['popup'], cols: s.cols, rows: s.rows, answers: ansi, ansi: ansi });
        var size = s.cols + 'x' + s.rows + (ansi ? '' : ' plain') + ': ';
        c.waitForPrompt('Y/N');
        if (ansi) assertEqual(c.row(1), 'Header line', size + 'the header is not covered');
        assertEqual(popupText(c, s.cols), SMITH, size + 'every word, whole');
        c.send('y');
        assertEqual(nth(c, 1), 'Y', size);
        c.send(' ');
        c.waitForExit();
    });
    // On 132 columns the question takes one line.
    var c = door(FIT, { args: ['popup'], cols: 132, rows: 43 });
    c.waitForPrompt('Y/N');
    assert(c.find('║ ' + SMITH + ' ║'), c.screen());
});

test('a pop-up longer than the screen shows its text a page at a time', function () {
    [true, false].forEach(function (ansi) {
        var c = door(FIT, { args: ['scroll'], ansi: ansi, answers: ansi });
        var rows = ansi ? 25 : 24;
        c.waitFor('Line 1 of the scroll');
        var more = c.waitForPrompt(/more/i);
        assert(more.row < rows || !ansi, 'the bottom row stays free: ' + more.row);
        assert(!c.find('Line 30 '), 'the last lines wait for the next page');
        c.send('y');                                  // turns the page, does not answer
        c.waitFor('Line 30 of the scroll');
        c.waitForPrompt('Y/N');
        if (ansi) assertEqual(c.row(rows), '', 'the bottom row is left as it was');
        c.send('n');
        assertEqual(nth(c, 1), 'N', ansi ? 'ANSI' : 'plain');
        c.send(' ');
        c.waitForExit();
    });
});

test('wrap() breaks at blanks, cuts long words and counts no room for pipe codes', function () {
    var cases = [
        [['one two three four', 9], ['one two', 'three', 'four']],
        [['abcdefghij', 4], ['abcd', 'efgh', 'ij']],
        [['|14Gold |15coins |17shine', 6], ['|14Gold', '|15coins', '|15|17shine']],
        [['a||b c d', 4], ['a||b', 'c d']],
        [['first line\nsecond', 20], ['first line', 'second']],
        [['  indented text', 8], ['  indent', 'ed text']],
        [['', 5], ['']]
    ];
    var c = door(FIT, { args: ['wrap', JSON.stringify(cases.map(function (t) { return t[0]; }))] });
    cases.forEach(function (t, k) {
        assertEqual(JSON.stringify(nth(c, k + 1)), JSON.stringify(t[1]), JSON.stringify(t[0]));
    });
});

test('the message editor is never wider than the screen', function () {
    var words = 'alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo';
    var c = door(FIT, { args: ['editor', '60'], cols: 40 });
    c.waitFor('^Z save');                           // the keys in short
    c.send(words);
    c.waitFor(/kilo$/);
    var shown = [];
    for (var r = 4; r <= 8; r++) {
        assert(c.row(r).length <= 39, 'row ' + r + ' fits: ' + c.row(r));
        if (c.row(r) !== '') shown.push(c.row(r));
    }
    assertEqual(shown.join(' '), words, 'every word on the screen');
    c.key('CTRL-Z');
    c.waitFor('saved');
    var text = readFile('fit/message.txt');
    assertEqual(text.replace(/\n/g, ' '), words);
    text.split('\n').forEach(function (l) { assert(l.length <= 39, 'line fits: ' + l); });
});
