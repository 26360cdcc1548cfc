// feedback.js: a topic from the menu, the form, the message, the file the sysop reads.

test('an ANSI caller picks a topic, fills the form and writes a message', function () {
    var c = door('../feedback.js', { name: 'Ada Lovelace', rows: 25 });
    c.waitFor('A comment about the board');
    c.key('DOWN');
    c.key('ENTER');
    c.waitFor('Fill in the form');
    var subject = c.waitFor('Subject');
    // The label alone already ends the text before the cursor: wait for the
    // last field's hint, so the whole form is drawn before it is looked at.
    c.waitFor('MM/DD/YYYY');
    c.waitForPrompt('Subject');
    assertEqual(c.cell(subject.row, 13).bg, 1, 'the field is drawn in its colours');
    c.send('Lobby printer');
    c.key('DOWN');
    c.send('ada@example.org');
    c.key('UP', 'END');
    c.send('!');
    c.key('TAB', 'TAB');
    c.send('0304');                                  // the date's slashes come by themselves
    c.waitForPrompt(/Next call +03\/04$/);
    c.send('2027');
    c.key('ENTER');
    c.waitFor('To the sysop: Lobby printer!');
    c.send('It jams on every page.');
    c.key('CTRL-Z');
    c.waitForPrompt('[Q]uit:');
    c.send('e');                                     // back to the editor with the text
    c.waitFor('It jams on every page.');
    c.key('ENTER');
    c.send('Thanks!');
    c.key('CTRL-Z');
    c.waitForPrompt('[Q]uit:');
    c.key('ENTER');                                  // Yes is the default
    c.waitFor('Thank you!');
    c.waitForPrompt('[Press any key]');              // keys typed before it are dropped
    c.send('x');
    assertEqual(c.waitForExit(), 0);
    var saved = readFile('../feedback.txt');
    assert(/^=== \d{4}-\d\d-\d\d \d\d:\d\d from Ada Lovelace \(node 1\)\n/.test(saved), saved);
    assert(saved.indexOf('Topic:   Something is broken\nSubject: Lobby printer!\nReply:   ada@example.org\n' +
                         'Back on: 03/04/2027\n\nIt jams on every page.\nThanks!\n') > 0, saved);
    assert(/Ada Lovelace left feedback: Lobby printer!/.test(log()), 'the sysop log has it');
});

test('a plain-text caller gets a lettered list, questions and a line editor', function () {
    var c = door('../feedback.js', { ansi: false, answers: false });
    c.waitFor('[Q] A question for the sysop');
    c.waitForPrompt('Your choice:');
    c.send('q');
    c.waitForPrompt('Subject:');
    c.line('Opening hours');
    c.waitForPrompt(/Reach me at .*:$/);
    c.line('');
    c.waitForPrompt(/Next call .*:$/);
    c.line('');
    c.waitForPrompt('1:');
    c.line('When is the board down for backups?');
    c.line('/s');
    c.waitForPrompt('[Q]uit:');
    c.send('y');
    c.waitFor('Thank you!');
    c.waitForPrompt('[Press any key]');              // keys typed before it are dropped
    c.send('x');
    assertEqual(c.waitForExit(), 0);
    var saved = readFile('../feedback.txt');
    assert(saved.indexOf('Subject: Opening hours\n\nWhen is the board down for backups?\n') > 0, saved);
});

test('leaving from the menu or the form sends nothing', function () {
    var c = door('../feedback.js');
    c.waitFor('Leave without writing');
    c.send('x');
    c.waitFor('Maybe next time.');
    assertEqual(c.waitForExit(), 0);
    c = door('../feedback.js');
    c.waitFor('Leave without writing');
    c.key('ENTER');
    c.waitFor('Fill in the form');
    c.key('ESC');
    c.waitFor('Nothing was sent.');
    assertEqual(c.waitForExit(), 0);
    assertEqual(readFile('../feedback.txt'), null);
});

test('on a 40-column screen the form and the message fit', function () {
    var c = door('../feedback.js', { cols: 40 });
    c.waitFor('Leave without writing');
    c.send('b');
    c.waitFor('Next call');
    c.waitForPrompt('Subject');
    c.send('The printer in the lobby, again and again');
    c.key('DOWN', 'DOWN');
    c.send('03042027');
    c.key('ENTER');
    var words = 'It jams on every page, and then it prints the same page twice over, ' +
                'and then it stops for good.';
    c.waitFor('save');
    c.send(words);
    c.waitFor(/good\.$/);
    var seen = [];
    for (var r = 4; r <= 8; r++) {
        assert(c.row(r).length <= 39, 'row ' + r + ' fits: ' + c.row(r));
        if (c.row(r)) seen.push(c.row(r));
    }
    assertEqual(seen.join(' '), words, 'every word on the screen');
    c.key('CTRL-Z');
    c.waitForPrompt('[Q]uit:');
    c.key('ENTER');
    c.waitForPrompt('[Press any key]');
    c.send('x');
    assertEqual(c.waitForExit(), 0);
    var saved = readFile('../feedback.txt');
    assert(saved.indexOf('Subject: The printer in the lobby, again and again\n') > 0, saved);
    assert(saved.indexOf('Back on: 03/04/2027\n') > 0, saved);
    assertEqual(saved.slice(saved.indexOf('\n\n') + 2).replace(/\s+/g, ' ').trim(), words);
});
