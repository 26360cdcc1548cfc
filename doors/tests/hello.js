// hello.js: the box, the caller's details, input, named keys and colours.
test('greets the caller in a box', function () {
    var c = door('../hello.js', { name: 'Ada Lovelace', alias: 'ada', node: 2 });
    c.waitFor('Welcome, Ada Lovelace (alias ada), node 2.');
    assertEqual(c.row(1), '╔══════════════════════════════════════╗');
    assertEqual(c.row(2), '║ Hello from qova!                     ║');
    assertEqual(c.row(3), '╚══════════════════════════════════════╝');
    // the frame is bright cyan, the title bright white, on black
    var corner = c.cell(1, 1), title = c.cell(2, 3);
    assertEqual(corner.fg, 11, 'frame colour');
    assertEqual(title.fg, 15, 'title colour');
    assertEqual(title.bg, 0, 'background');
    assertEqual(c.cell(3, 1).char, '╚');
    print('snapshot: ' + c.snapshot('box'));
});

test('colour bar shows all fifteen colours', function () {
    var c = door('../hello.js');
    var at = c.waitFor(/Colours: ■{15}/);
    for (var i = 1; i < 16; i++) {
        var cell = c.cell(at.row, at.col + 8 + i);
        assertEqual(cell.char, '■');
        assertEqual(cell.fg, i, 'colour ' + i);
    }
});

test('edits the name, then names keys', function () {
    var c = door('../hello.js');
    c.waitFor('What should I call you? Tester');
    c.key('BACKSPACE', 'BACKSPACE', 'BACKSPACE', 'BACKSPACE', 'BACKSPACE', 'BACKSPACE');
    c.line('Bob');
    var at = c.waitFor('Nice to meet you, Bob.');
    assertEqual(c.cell(at.row, 19).fg, 10, 'the name is bright green');
    c.waitFor('Q or Enter stops.');
    c.send('x');
    c.waitFor('you pressed x');
    var keys = [['UP', 'UP'], ['F1', 'F1'], ['F10', 'F10'], ['PGDN', 'PGDN'], ['CTRL-C', 'Ctrl-C'], ['ESC', 'ESC']];
    keys.forEach(function (k) {
        c.key(k[0]);
        c.waitFor('you pressed ' + k[1]);
    });
    c.send('q');
    c.waitFor('Leave a note in the sysop log?');
    c.send('y');
    c.waitFor('Goodbye!');
    assertEqual(c.waitForExit(), 0);
    assert(/Test User says hello from node 1/.test(log()), 'the note is in QOVA.LOG');
    assert(c.localScreen().indexOf('Goodbye!') >= 0, 'the local screen shows what the caller sees');
});

test('Enter as CR NUL ends the input like CR LF', function () {
    /** @type {Array<'CR NUL' | 'CR'>} */
    var forms = ['CR NUL', 'CR'];
    forms.forEach(function (form) {
        var c = door('../hello.js', { enter: form });
        c.waitFor('What should I call you? ');
        c.line('');
        c.waitFor('Nice to meet you, Tester.');
        c.key('ENTER');
        c.waitFor('Leave a note in the sysop log?');
        assert(!c.find('you pressed'), form + ': Enter is one key');
        c.hangup();
        assertEqual(c.waitForExit(), 4, form);
    });
});

test('the screen size comes from the terminal; plain-text callers are told so', function () {
    var c = door('../hello.js', { rows: 30, cols: 100 });
    c.waitFor('ANSI colour on, 100x30 screen.');
    c = door('../hello.js', { ansi: false, answers: false });
    c.waitFor('plain text, 80x24 screen.');
    c = door('../hello.js', { ansi: false });
    c.waitFor('ANSI colour on, 80x25 screen.');     // the terminal answered: it speaks ANSI
});
