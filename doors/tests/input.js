// The input toolkit: the field editor, the message editor, menus, hot keys,
// terminal detection and type-ahead, for ANSI and plain-text callers.
var KIT = 'fixtures/inputs.js';

// The n-th result the door wrote ("got: <JSON>"), waiting for it.
function nth(c, n) {
    var deadline = 5000, seen;
    for (var t = 0; t < deadline; t += 50) {
        seen = c.screen().split('\n').filter(function (l) { return /got: /.test(l); });
        if (seen.length >= n) return JSON.parse(seen[n - 1].slice(seen[n - 1].indexOf('got: ') + 5));
        sleep(50);
    }
    fail('no result ' + n + ' on the screen:\n' + c.screen());
}

test('the field editor moves the cursor, deletes, overwrites and scrolls', function () {
    var c = door(KIT, { args: ['field'] });
    c.waitForPrompt('Plain:');
    c.send('abcd');
    c.key('LEFT', 'LEFT', 'RIGHT');
    c.send('X');                                   // abcXd
    c.key('HOME', 'DELETE');                       // bcXd
    c.key('INSERT');
    c.send('B');                                   // overwrite: BcXd
    c.key('CTRL-E');
    c.send('!');
    c.key('CTRL-A', 'RIGHT', 'BACKSPACE');         // cXd!
    c.key('ENTER');
    assertEqual(nth(c, 1), 'cXd!');

    c.waitForPrompt('Form:');
    var at = c.cursor();
    c.send('abcdefghij');
    c.waitForPrompt('Form: fghij');                 // six columns: the field scrolled sideways
    var cell = c.cell(at.row, at.col);
    assertEqual(cell.fg, 14, 'field foreground');
    assertEqual(cell.bg, 1, 'field background');
    c.key('HOME');
    c.waitFor('Form: abcdef');
    assertEqual(c.cursor().col, at.col, 'Home goes to the first column');
    c.key('TAB');
    assertEqual(JSON.stringify(nth(c, 2)), '{"value":"abcdefghij","key":"TAB"}');
    assertEqual(c.cell(at.row, at.col + 6).bg, 0, 'the door\'s colours come back after the field');

    c.waitForPrompt('Mask:');
    c.send('se7cret');
    c.waitForPrompt('Mask: ******');
    c.key('ENTER');
    assertEqual(nth(c, 3), 'secret');
    assertEqual(c.waitForExit(), 0);
});

test('field formats and the keys that end a form field', function () {
    [['upper', 'abc', 'ENTER', 'ABC'],
     ['digits', 'a1b2', 'ESC', '12'],
     ['date', '12311999', 'UP', '12/31/1999'],
     ['date', '1/2', 'DOWN', '1/2']].forEach(function (t) {
        var c = door(KIT, { args: ['field', '12', t[0]] });
        c.waitForPrompt('Plain:');
        c.line('');
        c.waitForPrompt('Form:');
        c.send(t[1]);
        c.key(t[2]);
        var r = nth(c, 2);
        assertEqual(r.value, t[3], t[0] + ' ' + t[1]);
        assertEqual(r.key, t[2], t[0] + ' ending key');
        c.hangup();
        c.waitForExit();
    });
    // Enter takes a date only when it is whole and real
    var c = door(KIT, { args: ['field', '12', 'date'] });
    c.waitForPrompt('Plain:');
    c.line('');
    c.waitForPrompt('Form:');
    c.send('13011999');
    c.key('ENTER');
    c.waitForPrompt(/1999$/);
    assert(!c.find('got: {'), 'month 13 is refused');
    c.key('CTRL-A', 'INSERT');
    c.send('0');                                     // overwrites the 1
    c.key('ENTER');
    assertEqual(nth(c, 2).value, '03/01/1999');
});

test('without ANSI a field is a plain line with Backspace', function () {
    var c = door(KIT, { args: ['field'], ansi: false });
    c.waitForPrompt('Plain:');
    c.send('abcd');
    c.key('LEFT', 'BACKSPACE');
    c.send('Z');
    c.waitForPrompt('Plain: abZ');
    c.key('ENTER');
    assertEqual(nth(c, 1), 'abZ');
    c.waitForPrompt('Form:');
    assert(c.cell(c.cursor().row, 7).bg === 0, 'no colours without ANSI');
    c.send('xy');
    c.key('ESC');
    assertEqual(nth(c, 2).key, 'ESC');
});

test('the message editor wraps words, joins lines and saves', function () {
    var c = door(KIT, { args: ['editor', 'Quoted line'], rows: 25 });
    c.waitFor('Ctrl-Z save');
    assert(/delete line   4 lines of 20$/.test(c.row(2)), 'the limits end the line of keys: ' + c.row(2));
    assertEqual(c.row(4), 'Quoted line');
    c.key('ENTER');
    c.send('the quick brown fox jumps');            // 20 columns: "jumps" wraps
    c.waitFor(/^jumps$/);
    assertEqual(c.row(5), 'the quick brown fox');
    c.key('HOME', 'BACKSPACE');                      // joins "jumps" back onto the line above
    c.waitFor(/^foxjumps$/);
    assertEqual(c.row(5), 'the quick brown', 'the joined line wraps again');
    c.key('CTRL-Z');
    assertEqual(nth(c, 1), 'Quoted line\nthe quick brown\nfoxjumps');
});

test('the message editor keeps to its lines, moves in four directions and aborts', function () {
    var c = door(KIT, { args: ['editor', 'one\ntwo\nthree\nfour'] });
    c.waitFor('Ctrl-Z save');
    c.key('ENTER');                                  // four lines already: no fifth
    c.key('UP', 'UP', 'HOME', 'RIGHT');
    c.send('X');
    c.waitFor(/^tXwo$/);
    c.key('DOWN', 'END');
    c.send('!');
    c.waitFor(/^three!$/);
    c.key('ESC');
    c.waitForPrompt('[S/A/C]');
    c.send('c');
    c.key('CTRL-Y');
    c.waitForGone('three!');
    c.key('ESC');
    c.waitForPrompt('[S/A/C]');
    c.send('a');
    assertEqual(nth(c, 1), null);

    c = door(KIT, { args: ['editor', 'keep me'] });
    c.waitFor('Ctrl-Z save');
    c.key('ESC');
    c.waitForPrompt('[S/A/C]');
    c.send('S');
    assertEqual(nth(c, 1), 'keep me');
});

test('without ANSI the message editor goes line by line', function () {
    var c = door(KIT, { args: ['editor', 'quoted'], ansi: false });
    c.waitFor('/S on a line of its own saves');
    c.waitFor('1: quoted');
    c.waitForPrompt('2:');
    c.send('a word that wraps here');               // 20 columns: "here" goes on
    c.waitForPrompt('3: here');
    c.key('ENTER');
    c.waitForPrompt('4:');
    c.key('BACKSPACE');                              // back into line 3
    c.waitForPrompt('3: here');
    c.send(' too');
    c.key('ENTER');
    c.line('/l');
    c.waitFor('2: a word that wraps');
    c.line('/s');
    assertEqual(nth(c, 1), 'quoted\na word that wraps\nhere too');
});

test('a lightbar menu for ANSI callers', function () {
    var c = door(KIT, { args: ['menu'] });
    var top = c.waitFor('Apples');
    assertEqual(c.cell(top.row, top.col).bg, 1, 'the first item is lit');
    c.key('DOWN', 'DOWN', 'DOWN');                   // wraps round to Apples
    c.key('UP');
    c.waitFor('Cherries');
    sleep(100);
    assertEqual(c.cell(top.row + 2, top.col).bg, 1, 'Cherries is lit');
    assertEqual(c.cell(top.row, top.col).bg, 0, 'Apples is not');
    c.key('ENTER');
    assertEqual(nth(c, 1), 2);
    var second = c.waitFor('Quit');
    assertEqual(c.cell(second.row, second.col).bg, 1, 'the selected item starts lit');
    c.send('w');                                     // a hot key chooses at once
    assertEqual(nth(c, 2), 1);

    c = door(KIT, { args: ['menu'] });
    c.waitFor('Cherries');
    c.send('b');
    assertEqual(nth(c, 1), 1);
    c.waitFor('Quit');
    c.key('ESC');
    assertEqual(nth(c, 2), -1);
});

test('a placed lightbar: the bar from column x, the text one column in, pipe codes taken out', function () {
    var c = door(KIT, { args: ['placed'] });
    var red = c.waitFor('Red item');
    assertEqual(red.row + ',' + red.col, '3,6');
    assertEqual(c.cell(3, 5).bg, 1, 'the bar starts at x');
    assertEqual(c.cell(3, 6).fg, 15, 'the bar\'s colours, not the item\'s codes');
    assertEqual(c.row(4), '     Two|pipe');
    assertEqual(c.cell(4, 6).fg + '/' + c.cell(4, 6).bg, '7/0');
    c.key('ENTER');
    assertEqual(nth(c, 1), 0);
});

test('a numbered or lettered list without ANSI', function () {
    var c = door(KIT, { args: ['menu'], ansi: false });
    c.waitFor('3) Cherries');
    c.waitForPrompt('Your choice:');
    c.send('x');
    c.send('2');
    assertEqual(nth(c, 1), 1);
    c.waitFor('[W] Write');
    c.waitForPrompt('Your choice:');
    c.send('q');
    assertEqual(nth(c, 2), 2);
});

test('getAnswer takes only the listed keys, in either case', function () {
    var c = door(KIT, { args: ['answer'] });
    c.waitForPrompt('[Y/n/q]');
    c.send('x');
    c.key('ENTER');                                  // the default
    assertEqual(nth(c, 1), 'Y');
    c.waitForPrompt('Pick [abc]');
    c.key('ENTER');                                  // no default: Enter is no answer
    c.send('zB');
    assertEqual(nth(c, 2), 'b');
    assert(c.find('Pick [abc] b'), 'the answer is echoed');
});

test('detection reads the terminal size; a cursor report is never a key', function () {
    var c = door(KIT, { args: ['detect'], rows: 30, cols: 100, ansi: false });
    c.waitFor('before 24x80 false');
    var r = nth(c, 1);
    assertEqual(JSON.stringify(r), '{"ansi":true,"answered":true,"size":"30x100","user":true,"waited":true}');
    c.send('k');
    assertEqual(nth(c, 2), 'k');
    // the line end after the answer may still be on its way
    for (var t = 0; t < 2000 && c.cursor().row !== 4; t += 20) sleep(20);
    assertEqual(c.cursor().row, 4, 'the cursor came back from the corner');
});

test('a terminal that does not answer costs the time limit, leaves no trace and changes nothing', function () {
    // the dropfile's word on ANSI stands either way, and the result says what user holds
    [false, true].forEach(function (ansi) {
        var c = door(KIT, { args: ['detect', '300'], answers: false, ansi: ansi });
        c.waitFor('before 24x80 ' + ansi);
        c.send('q');                                 // typed while the door waits: kept
        var r = nth(c, 1);
        assertEqual(JSON.stringify(r), '{"ansi":' + ansi + ',"answered":false,"size":"24x80","user":' + ansi +
                                       ',"waited":true}');
        assertEqual(c.row(2), 'got: ' + JSON.stringify(r), 'nothing else on the screen');
        assertEqual(nth(c, 2), 'q');
    });
});

test('flushKeys drops what was typed ahead', function () {
    var c = door(KIT, { args: ['flush'] });
    c.waitFor('Busy...');
    c.send('abc');
    c.waitForPrompt('Now a key:');
    c.send('z');
    assertEqual(nth(c, 1), 'z');
});
