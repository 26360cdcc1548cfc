// bulletins.js: the bulletin door, its shown files, box and pop-up.

test('a new caller is offered the new bulletins and reads them page by page', function () {
    var c = door('../bulletins.js', { alias: 'Ann' });
    var at = c.waitFor('There are 2 new bulletins for you.');
    var corner = c.find('╔═ News');
    assert(corner, 'the pop-up has a double border and its title');
    assertEqual(c.cell(corner.row, corner.col).fg, 14, 'border in yellow');
    assertEqual(c.cell(corner.row, corner.col).bg, 1, 'on blue');
    assertEqual(c.cell(at.row, at.col).fg, 15, 'text in white');
    assertEqual(c.cell(1, 1).char, '╔', 'the welcome art is under it');
    c.waitForPrompt('Y/N');
    c.send('x');  // not one of the keys
    c.send('y');
    // news.ans: 31 lines, paged at 23 for a 24-row caller, SAUCE not shown
    var more = c.waitForPrompt('[More: Yes, No, Continuous]');
    assertEqual(more.row, 24);
    var head = c.find('■ New door: Bulletins');
    assertEqual(c.cell(head.row, head.col).fg, 14, 'ANSI colours of the art');
    c.key('ENTER');
    c.waitForPrompt('[Press any key]');
    c.waitFor('End of news');
    assert(!c.find('More:'), 'the prompt is cleared');
    assert(!c.find('SAUCE') && !c.find('COMNT'), 'the SAUCE record is not shown');
    c.send(' ');
    // rules.txt: pipe codes as colours
    var title = c.waitFor('Board rules');
    assertEqual(c.cell(title.row, title.col).fg, 15);
    assert(!c.find('|15'), 'no pipe codes on screen');
    c.waitForPrompt('[Press any key]');
    c.send(' ');
    var menu = c.waitForPrompt('Your choice:');
    assert(!c.find('NEW'), 'both read');
    c.send('q');
    assertEqual(c.waitForExit(), 0);
    var read = JSON.parse(readFile('../bulletins-read.json'));
    assert(read.Ann.news > 0 && read.Ann.rules > 0, 'what Ann read is kept');
});

test('the menu marks what is unread, on another node as well', function () {
    var a = door('../bulletins.js', { alias: 'Ann', node: 1 });
    a.waitForPrompt('Y/N');
    a.send('n');
    a.waitForPrompt('Your choice:');
    var box = a.find('┌─ Bulletins');
    assertEqual(a.cell(box.row, box.col).fg, 11, 'menu box in bright cyan');
    assertEqual(a.cell(box.row + 1, box.col).char, '│');
    assert(/1\) System news +NEW/.test(a.row(box.row + 1)), a.row(box.row + 1));
    a.send('2');
    a.waitFor('Thank you for calling!');
    a.send(' ');
    a.waitForPrompt('Your choice:');
    var rules = a.find('2) Board rules');
    assert(!/NEW/.test(a.row(rules.row)), 'rules read');
    a.send('q');
    assertEqual(a.waitForExit(), 0);

    var b = door('../bulletins.js', { alias: 'Ann', node: 2 });
    b.waitFor('There is a new bulletin for you.');
    b.send('n');
    b.waitForPrompt('Your choice:');
    b.send('q');
    assertEqual(b.waitForExit(), 0);
});

test('a caller without ANSI gets the .ASC files, a plain menu and a stop at the more prompt', function () {
    var c = door('../bulletins.js', { ansi: false });
    c.waitFor('THE BULLETIN BOARD');
    assert(c.find('+----'), 'the .ASC welcome');
    c.waitForPrompt('Y/N');
    c.send('n');
    c.waitForPrompt('Your choice:');
    assert(c.find('1) System news'), 'a plain list');
    c.send('1');
    c.waitForPrompt('[More: Yes, No, Continuous]');
    assert(c.find('* New door: Bulletins'), 'news.asc');
    assert(!c.find('\x1b'), 'no escape sequences shown');
    c.send('n');
    c.waitForPrompt('Your choice:');
    assert(!c.find('End of news'), 'stopped');
    c.send('q');
    assertEqual(c.waitForExit(), 0);
});
