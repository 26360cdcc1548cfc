// The screen toolkit: showFile, box and the pipe-code text helpers.

function lines(n, prefix) {
    var out = [];
    for (var i = 1; i <= n; i++) out.push(prefix + i);
    return out.join('\n') + '\n';
}

test('showFile: the file a caller gets, and what is left out of it', function () {
    readFile('screen/show.js');  // the fixtures' directory is copied into the sandbox
    writeFile('screen/only.ans', '\x1b[1;31mred art\r\n');
    writeFile('screen/plain.TXT', 'plain text |14no colour\n');
    var sauce = 'SAUCE00' + new Array(122).join(' ');
    writeFile('screen/sauce.asc', 'before the record\r\n' + sauce);
    [
        { args: ['only'], ansi: true, shows: 'red art', result: '' },
        { args: ['only'], ansi: false, shows: null, result: 'false' },  // no .asc or .txt for a plain caller
        { args: ['plain'], ansi: true, shows: 'plain text |14no colour', result: '' },
        { args: ['plain', '{"pipes":true}'], ansi: true, shows: 'plain text no colour', result: '' },
        { args: ['sauce'], ansi: false, shows: 'before the record', result: '' },
        { args: ['only.ans'], ansi: true, shows: 'red art', result: '' },
        { args: ['missing'], ansi: true, shows: null, result: 'false' }
    ].forEach(function (t) {
        var c = door('screen/show.js', { args: t.args, ansi: t.ansi });
        c.waitFor('result=[' + t.result + ']');
        if (t.shows) assertEqual(c.row(1), t.shows, t.args.join(' '));
        assert(!c.find('SAUCE00'), 'no SAUCE record');
        c.send(' ');
        assertEqual(c.waitForExit(), 0);
    });
    var c = door('screen/show.js', { args: ['only'] });
    c.waitFor('red art');
    assertEqual(c.cell(1, 1).fg, 12);
    var after = c.waitFor('result=');
    assertEqual(c.cell(after.row, 1).fg, 7, 'colours reset after the art');
});

test('showFile: pages at the rows of the caller, non-stop and hot keys', function () {
    readFile('screen/show.js');
    writeFile('screen/long.txt', lines(60, 'row '));
    // C at the first prompt shows the rest without stopping
    var c = door('screen/show.js', { args: ['long'], ansi: false });
    var more = c.waitForPrompt('[More: Yes, No, Continuous]');
    assertEqual(more.row, 24);
    assertEqual(c.row(23), 'row 23');
    c.send('c');
    c.waitFor('result=[]');
    assert(c.find('row 60') && !c.find('More:'), 'no second prompt');
    c.send(' ');
    c.waitForExit();

    // a hot key at the prompt comes back to the door, as the door listed it
    c = door('screen/show.js', { args: ['long', '{"hotkeys":"xQ"}'] });
    c.waitForPrompt('Continuous]');
    c.send('X');
    c.waitFor('result=[x]');
    c.send(' ');
    c.waitForExit();

    // one typed while the file is shown interrupts it
    c = door('screen/show.js', { args: ['long', '{"hotkeys":["ESC"],"more":false}', 'wait'] });
    c.send('g\x1b');
    c.waitFor('result=[ESC]');
    assert(!c.find('row 60'), 'interrupted');
    c.send(' ');
    c.waitForExit();
});

test('pad, center and the pipe-code helpers count what the caller sees; a box keeps inside what was there', function () {
    var c = door('screen/text.js');
    c.waitFor('└──────────┘');
    assertEqual(c.screen().split('\n').slice(0, 7).join('\n'), [
        'ab|   #',
        'ab┌─ A very ─┐',
        '  │ab#       │',
        ' a│  #       │',
        '  └──────────┘',
        'ab|24|99',  // stripPipes gave a|07b|24|99, and write() took |07 as a colour
        '|07 a|b'].join('\n'));
    var corner = c.cell(2, 3), title = c.cell(2, 7);
    assertEqual(corner.fg + '/' + corner.bg, '12/2', 'border light red on green');
    assertEqual(title.fg + '/' + title.bg, '15/2', 'title white');
    assertEqual(c.cell(3, 4).bg, 0, 'the inside left as it was');
});
