// oneliners.js: the wall every node shares.

// The doors' folder, which holds these tests too, is one copy: the fixture
// door below finds the wall's door beside it.
project('..');

test('a line written on one node shows on the next', function () {
    writeFile('../oneliners.txt', 'old\tthe first words\n');
    var a = door('../oneliners.js', { alias: 'Ann', node: 1 });
    a.waitFor('old: the first words');
    a.waitForPrompt('Add a line to the wall? [y/N]');
    a.send('y');
    a.waitForPrompt('>');
    a.line('hello from node one |12|| pipes');
    a.waitFor('Ann: hello from node one |12|| pipes');
    a.waitFor('Press any key');
    a.send(' ');
    assertEqual(a.waitForExit(), 0);

    var b = door('../oneliners.js', { alias: 'Ben', node: 2 });
    var at = b.waitFor('Ann: hello from node one |12|| pipes');
    assertEqual(b.row(at.row - 1), 'old: the first words', 'oldest line first');
    assertEqual(b.cell(at.row, 1).fg, 11, 'author in bright cyan');
    assertEqual(b.cell(at.row, 4).fg, 8, 'colon in dark grey');
    assertEqual(b.cell(at.row, 6).fg, 7, 'text in grey');
    assertEqual(b.row(1), '─── The Wall ─────────────────────────────────────────────');
    b.waitForPrompt('Add a line to the wall? [y/N]');
    b.key('ENTER');
    b.waitFor('Press any key');
    b.send('x');
    assertEqual(b.waitForExit(), 0);
    assertEqual(readFile('../oneliners.txt'), 'old\tthe first words\nAnn\thello from node one |12|| pipes\n');
});

test('an empty wall invites the first line', function () {
    var c = door('../oneliners.js');
    c.waitFor('(empty - write the first line!)');
    c.waitForPrompt('Add a line to the wall? [y/N]');
    c.send('y');
    c.waitForPrompt('>');
    c.line('   ');
    c.waitFor('Press any key');
    assert(!c.find('Tester:'), 'a blank line is not added');
    assertEqual(readFile('../oneliners.txt'), null);
});

test('a wall that cannot be saved tells the caller, and the log keeps the line and why', function () {
    var c = door('fixtures/unsaved.js', { alias: 'Ann', args: ['oneliners.js', 'oneliners.txt'] });
    c.waitForPrompt('Add a line to the wall? [y/N]');
    c.send('y');
    c.waitForPrompt('>');
    c.line('lost words');
    c.waitFor('Sorry, your line could not be saved; the sysop has been told.');
    c.waitFor('Press any key');
    c.send(' ');
    assertEqual(c.waitForExit(), 0);
    assert(/oneliners: Ann's line was not saved \(\S*\/oneliners\.txt is a directory\): lost words\r?\n/.test(log()), log());
});
