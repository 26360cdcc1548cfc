// The teleconference door: three callers at once, two with ANSI (the talk
// scrolls above a fixed input line) and one plain.
var TELECONF = '../teleconf.js';

function join(alias, node, ansi) {
    var c = door(TELECONF, { alias: alias, node: node, ansi: ansi !== false, answers: ansi !== false });
    c.waitForPrompt('>');
    return c;
}

test('three callers join, talk, whisper, list and leave', function () {
    var a = join('Ann', 1);
    a.waitFor('Nobody else is here yet.');
    var b = join('Ben', 2);
    b.waitFor('Here: Ann (node 1).');
    a.waitFor('*** Ben (node 2) has joined the conference.');
    var c = join('Cy', 3, false);
    c.waitFor('Here: Ann (node 1), Ben (node 2).');
    a.waitFor('*** Cy (node 3) has joined the conference.');
    b.waitFor('*** Cy (node 3) has joined the conference.');

    // Ben is halfway through a line when Ann speaks: the talk comes in
    // above, and his field keeps what he typed with the cursor after it.
    b.send('half');
    b.waitForPrompt('> half');
    a.line('hello |12all');
    var at = b.waitFor('Ann: hello |12all');
    assert(at.row < 24, 'in the talk area, not on the bar or the input line');
    assertEqual(b.row(25), '> half');
    assertEqual(JSON.stringify(b.cursor()), JSON.stringify({ row: 25, col: 7 }));
    assertEqual(b.cell(at.row, at.col + 11).fg, 7, 'a pipe code typed is shown, not obeyed');
    c.waitFor('Ann: hello |12all');
    c.waitForPrompt('>');
    a.waitFor('Ann: hello |12all');
    b.line(' done');
    a.waitFor('Ben: half done');
    c.waitFor('Ben: half done');

    c.line('/me waves');
    c.waitFor('* Cy waves');
    a.waitFor('* Cy waves');
    b.waitFor('* Cy waves');

    // a private line reaches its target only: Ann's next public line comes
    // to Ben after it would have, since one sender's messages keep their order
    a.line('/msg 3 psst, Cy');
    a.waitFor('(private to Cy, node 3) psst, Cy');
    c.waitFor('(private from Ann, node 1) psst, Cy');
    a.line('out loud');
    b.waitFor('Ann: out loud');
    assert(!b.find('psst'), 'Ben did not get the private line');
    a.line('/msg 9 anyone?');
    a.waitFor('Nobody is in the conference on node 9.');

    c.line('/who');
    c.waitFor('Node 3  Cy (you)  Chatting');
    assert(c.find('Node 1  Ann  Chatting') && c.find('Node 2  Ben  Chatting'), c.screen());

    // enough lines to scroll the talk: the bar and the input line stay put
    a.line('/?');
    a.line('/who');
    a.waitFor('Node 3  Cy  Chatting');
    assert(/^--- Teleconference ---/.test(a.row(24)), a.screen());
    a.waitForPrompt('>');
    assertEqual(a.row(25), '>');

    b.line('/q');
    assertEqual(b.waitForExit(), 0);
    a.waitFor('*** Ben has left the conference.');
    c.waitFor('*** Ben has left the conference.');

    c.hangup();
    c.waitForExit();
    a.waitFor('*** Cy has dropped carrier.');
    a.line('/who');
    a.waitForPrompt('>');
    assert(/^  Node 1  Ann \(you\)  Chatting\n/.test(a.screen().split('In the conference:\n').pop()), a.screen());
    assert(!/Node [23] /.test(a.screen().split('In the conference:').pop()), a.screen());
    a.line('/q');
    assertEqual(a.waitForExit(), 0);
});
