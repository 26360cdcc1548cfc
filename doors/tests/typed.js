// Nothing typed is lost: what was in a field or the message editor when the
// call ended reaches the exit handlers, and the editor at its last line
// refuses more lines out loud instead of gluing them together.
var DRAFT = 'fit/draft.js';
var KIT = 'fixtures/inputs.js';

function nth(c, n) {
    for (var t = 0; t < 5000; t += 50) {
        var seen = c.screen().split('\n').filter(function (l) { return /got: /.test(l); });
        if (seen.length >= n) return JSON.parse(seen[n - 1].slice(seen[n - 1].indexOf('got: ') + 5));
        sleep(50);
    }
    fail('no result ' + n + ' on the screen:\n' + c.screen());
}

test('an exit handler saves what was being typed when the call ended', function () {
    [
        { what: 'field', ansi: true, end: 'hangup', reason: 'carrier',
          partial: { kind: 'input', text: 'Half a na' } },
        { what: 'field', ansi: false, end: 'sighup', reason: 'bbs',
          partial: { kind: 'input', text: 'Half a na' } },
        { what: 'editor', ansi: true, end: 'sighup', reason: 'bbs',
          partial: { kind: 'editor', text: 'Dear sysop,\nthe prin', lines: ['Dear sysop,', 'the prin'] } },
        { what: 'editor', ansi: false, end: 'hangup', reason: 'carrier',
          partial: { kind: 'editor', text: 'Dear sysop,\nthe prin', lines: ['Dear sysop,', 'the prin'] } },
        { what: 'menu', ansi: false, end: 'hangup', reason: 'carrier', partial: null }  // the door asked for no field
    ].forEach(function (t) {
        var name = t.what + (t.ansi ? '' : ' plain') + ' ' + t.end;
        var c = door(DRAFT, { args: [t.what], ansi: t.ansi });
        if (t.what === 'field') {
            c.waitForPrompt('Name:');
            c.send('Half a name');
            c.key('BACKSPACE', 'BACKSPACE');
            c.waitForPrompt('Name: Half a na');
        } else if (t.what === 'menu') {
            c.waitForPrompt('Your choice:');
            c.send('1');
            c.waitForPrompt('Your choice: 1');
        } else {
            c.waitFor(t.ansi ? 'Ctrl-Z' : '/S on a line');
            c.line('Dear sysop,');
            c.send('the prin');
            c.waitForPrompt('the prin');
        }
        c[t.end]();
        c.waitForExit();
        var saved = JSON.parse(readFile('fit/draft.json'));
        assertEqual(saved.reason, t.reason, name);
        assertEqual(JSON.stringify(saved.partial), JSON.stringify(t.partial), name);
    });
    // a door that ends normally has nothing in progress
    var c = door(DRAFT, { args: ['field'] });
    c.waitForPrompt('Name:');
    c.line('Ada');
    c.waitForExit();
    assertEqual(readFile('fit/draft.json'), '{"reason":"finished","partial":null}');
});

test('the message editor at its last line refuses more, says so, and glues nothing', function () {
    var c = door(KIT, { args: ['editor'] });        // four lines of twenty
    c.waitFor('Ctrl-Z save');
    c.send('l1\r\nl2\r\nl3\r\nl4\r\nl5\r\nl6\r\nl7\r\n');  // a paste
    c.waitFor(/full/i);
    assertEqual([4, 5, 6, 7].map(function (r) { return c.row(r); }).join(','), 'l1,l2,l3,l4');
    c.waitFor('3 lines not taken');                  // the caller is told what was dropped
    c.send('more');                                  // still refused: the line is the paste's
    c.key('BACKSPACE');
    c.send('!');                                     // the caller's own edit is taken
    c.waitFor(/^l!$/);
    c.key('CTRL-Z');
    assertEqual(nth(c, 1), 'l1\nl2\nl3\nl!');

    // without ANSI, pasted lines past the last are refused, and no letter of
    // them answers for the caller
    c = door(KIT, { args: ['editor'], ansi: false });
    c.waitForPrompt('1:');
    c.send('l1\r\nl2\r\nl3\r\nl4\r\nas is\r\nsave me\r\n');
    c.waitFor(/full/i);
    c.line('/s');
    assertEqual(nth(c, 1), 'l1\nl2\nl3\nl4');
});
