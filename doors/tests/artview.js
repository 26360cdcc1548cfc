// artview.js: CP437 art a page at a time.

test('pages the art and shows its box in colour', function () {
    var c = door('../artview.js');
    c.waitForPrompt('[More: Yes, No, Continuous]');
    // the door pages 23 lines for a 24-line caller: the prompt is on row 24
    assertEqual(c.cursor().row, 24);
    var corner = c.cell(1, 1);
    assertEqual(corner.char, '╔');
    assertEqual(corner.fg, 11, 'box in bright cyan');
    var title = c.waitFor('Welcome to the qova door host');
    assertEqual(c.cell(title.row, title.col).fg, 15);
    assertEqual(c.cell(title.row, title.col).bg, 1, 'on blue');
    c.key('ENTER');
    c.waitFor('line 30');
    c.waitForPrompt('[Press any key]');
    assert(!c.find('SAUCE'), 'the SAUCE record is not shown');
    assert(!c.find('More:'), 'the paging prompt is cleared');
    c.send('x');
    assertEqual(c.waitForExit(), 0);
});

test('Q stops after the first page', function () {
    ['q', 'ESC'].forEach(function (k) {
        var c = door('../artview.js');
        c.waitForPrompt('[More: Yes, No, Continuous]');
        if (k === 'ESC') c.key('ESC');
        else c.send(k);
        c.waitForPrompt('[Press any key]');
        assert(!c.find('line 30'), 'no second page after ' + k);
        c.send(' ');
        assertEqual(c.waitForExit(), 0);
    });
});

test('a missing art file is reported', function () {
    var c = door('../artview.js', { args: ['no-such.ans'] });
    c.waitFor('Cannot open no-such.ans');
    assertEqual(c.waitForExit(), 1);
});
