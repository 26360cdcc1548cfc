// Doors with many callers: who is in the door, and messages between nodes,
// through the door in fixtures/meet.js.
var MEET = 'fixtures/meet.js';

function join(alias, node, args) {
    var c = door(MEET, { alias: alias, node: node, args: args || [] });
    c.waitForPrompt('>');
    return c;
}

// Types a command and gives the door's last line that starts with `prefix`.
function ask(c, command, prefix, ms) {
    c.line(command);
    c.waitForPrompt('>', ms);
    var rows = c.screen().split('\n');
    for (var r = rows.length - 1; r >= 0; r--) {
        if (rows[r].indexOf(prefix) === 0) return rows[r].replace(/\s+$/, '');
    }
    fail('no "' + prefix + '" after "' + command + '":\n' + c.screen());
}

function quit(c) {
    c.line('quit');
    assertEqual(c.waitForExit(), 0);
}

test('a node is listed from its start until it ends, however it ends', function () {
    var a = join('Ann', 1), b = join('Ben', 2), c = join('Cy', 3);
    assertEqual(ask(a, 'who', 'who:'), 'who: 1 Ann arriving, 2 Ben arriving, 3 Cy arriving');
    assertEqual(ask(b, 'act Trading goods', 'act:'), 'act: true');
    assertEqual(ask(c, 'who', 'who:'), 'who: 1 Ann arriving, 2 Ben Trading goods, 3 Cy arriving');

    quit(c);
    assertEqual(readFile('fixtures/meet.nodes/3.json'), null, 'an ending door takes its entry away');
    b.hangup();
    b.waitForExit();
    assertEqual(readFile('fixtures/meet.nodes/2.json'), null, 'so does one whose caller dropped');
    assertEqual(ask(a, 'who', 'who:'), 'who: 1 Ann arriving');

    var d = join('Dee', 4);
    assertEqual(ask(a, 'who', 'who:'), 'who: 1 Ann arriving, 4 Dee arriving');
    d.signal(9);
    assertEqual(d.waitForExit(), 137);
    assert(readFile('fixtures/meet.nodes/4.json') !== null, 'a killed door leaves its entry behind');
    assertEqual(ask(a, 'who', 'who:'), 'who: 1 Ann arriving', 'yet it is never listed');
    assertEqual(ask(a, 'send 4 anyone?', 'sent:'), 'sent: false', 'a killed node takes no message');
    assertEqual(ask(a, 'send 2 anyone?', 'sent:'), 'sent: false', 'nor one that ended');
    assertEqual(ask(a, 'send 9 anyone?', 'sent:'), 'sent: false', 'nor one that never came');

    var e = join('Eve', 4);
    assertEqual(ask(a, 'who', 'who:'), 'who: 1 Ann arriving, 4 Eve arriving', 'the next caller on node 4 takes its place');
    quit(e);
    quit(a);
});

test('a message to one node and to all shows as a notice that leaves the screen and the field as they were', function () {
    var a = join('Ann', 1), b = join('Ben', 2), c = join('Cy', 3);
    b.send('abc');
    b.waitForPrompt('> abc');
    var before = b.screen(), cursor = b.cursor();

    assertEqual(ask(a, 'send 2 hello |12there', 'sent:'), 'sent: true');
    b.waitFor('Ann (node 1): hello |12there');
    b.waitForGone('Ann (node 1)');
    assertEqual(b.screen(), before, 'the screen as it was');
    assertEqual(JSON.stringify(b.cursor()), JSON.stringify(cursor), 'the cursor back in the field');
    assert(!c.find('hello'), 'only node 2 had it');
    b.line('def');
    b.waitFor('line: abcdef');

    assertEqual(ask(a, 'all to everyone', 'reached:'), 'reached: 2');
    b.waitFor('Ann (node 1): to everyone');
    c.waitFor('Ann (node 1): to everyone');
    sleep(400);
    assert(!a.find('(node 1): to everyone'), 'not to the sender');
    quit(a);
    quit(b);
    quit(c);
});

test('1000 messages from 4 senders arrive each once and in order, also while the door sleeps', function () {
    var r = join('Rex', 5, ['count']);
    var senders = [join('A', 1), join('B', 2), join('C', 3), join('D', 4)];
    senders.forEach(function (s) { s.line('burst 5 250'); });
    senders.forEach(function (s) { s.waitFor('burst sent 250', 60000); });
    var heard;
    for (var t = 0; t < 50; t++) {
        heard = ask(r, 'heard', 'heard:');
        if (/^heard: 1000 /.test(heard)) break;
        sleep(200);
    }
    var m = /^heard: (\d+) out of order (\d+) (.*)$/.exec(heard);
    assert(m, heard);
    assertEqual(m[1] + ' ' + m[2], '1000 0', heard);
    var counts = JSON.parse(m[3]);
    assertEqual([counts['1:A'], counts['2:B'], counts['3:C'], counts['4:D']].join(), '250,250,250,250', heard);

    r.line('wait 2000');
    sleep(300);
    assertEqual(ask(senders[0], 'send 5 251', 'sent:'), 'sent: true');
    r.waitFor('slept, last: 1:A 251');
    senders.forEach(quit);
    quit(r);
});

test('a message reaches a caller in a menu and in the editor, and one without ANSI', function () {
    var a = join('Ann', 1), b = join('Ben', 2);
    b.line('menu');
    b.waitFor('Leave');
    sleep(300);
    var before = b.screen(), cursor = b.cursor();
    assertEqual(ask(a, 'send 2 in the menu', 'sent:'), 'sent: true');
    b.waitFor('Ann (node 1): in the menu');
    b.waitForGone('Ann (node 1)');
    assertEqual(b.screen(), before, 'the menu as it was');
    assertEqual(JSON.stringify(b.cursor()), JSON.stringify(cursor));
    b.key('DOWN');
    b.key('ENTER');
    b.waitFor('chose: 1');

    b.waitForPrompt('>');
    b.line('edit');
    b.waitFor('Note');
    b.send('first words');
    b.waitFor('first words');
    sleep(300);
    before = b.screen();
    cursor = b.cursor();
    assertEqual(ask(a, 'send 2 while writing', 'sent:'), 'sent: true');
    b.waitFor('Ann (node 1): while writing');
    b.waitForGone('Ann (node 1)');
    assertEqual(b.screen(), before, 'the text as it was');
    assertEqual(JSON.stringify(b.cursor()), JSON.stringify(cursor));
    b.send(' and more');
    b.key('CTRL-Z');
    b.waitFor('text: "first words and more"');
    quit(b);

    var p = door(MEET, { alias: 'Pat', node: 3, ansi: false, answers: false });
    p.waitForPrompt('>');
    p.send('abc');
    p.waitForPrompt('> abc');
    var row = p.cursor().row;
    assertEqual(ask(a, 'send 3 plain words', 'sent:'), 'sent: true');
    var at = p.waitFor('Ann (node 1): plain words');
    assertEqual(at.row, row + 1, 'on a line of its own');
    p.waitForPrompt('> abc');
    p.line('def');
    p.waitFor('line: abcdef');
    quit(p);
    quit(a);
});
