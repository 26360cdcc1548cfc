// guess.js: whole games on two nodes, and the high-score list they share.

// Plays one game by halving the range; returns the number of tries.
function play(c) {
    var lo = 1, hi = 100;
    for (;;) {
        var mid = Math.floor((lo + hi) / 2);
        c.line(String(mid));
        var p = c.waitForPrompt(/Your guess:$|Play again\? \[Y\/n\]$/);
        if (/Play again/.test(p.match[0])) {
            var right = c.find(/Right! ([0-9]+) in ([0-9]+) tr/);
            assert(right, 'the door says when the guess is right');
            assertEqual(+right.match[1], mid, 'the number guessed');
            return +right.match[2];
        }
        var answer = c.row(p.row - 1);
        if (answer === 'Higher!') lo = mid + 1;
        else if (answer === 'Lower!') hi = mid - 1;
        else fail('neither higher nor lower: ' + JSON.stringify(answer));
        assert(lo <= hi, 'the door gave contradicting hints');
    }
}

test('two nodes play and both scores are kept', function () {
    var alice = door('../guess.js', { name: 'Alice', alias: 'Alice', node: 1 });
    var bob = door('../guess.js', { name: 'Bob', alias: 'Bob', node: 2 });
    alice.waitFor('Nobody yet - be the first!');
    bob.waitFor('Nobody yet - be the first!');
    alice.waitForPrompt('Your guess:');
    bob.waitForPrompt('Your guess:');
    var ta = play(alice), tb = play(bob);
    assert(ta >= 1 && ta <= 7 && tb >= 1 && tb <= 7, 'halving takes at most 7 tries');
    alice.send('n');
    bob.send('n');
    assertEqual(alice.waitForExit(), 0);
    assertEqual(bob.waitForExit(), 0);

    var scores = readFile('../guess.scores');
    assert(/^Alice\t[0-9]+\t/m.test(scores) && /^Bob\t[0-9]+\t/m.test(scores), 'both scores in the file:\n' + scores);

    // the next caller sees both, best first, in the list's colours
    var carol = door('../guess.js', { name: 'Carol' });
    var first = carol.waitFor(/ 1\. (Alice|Bob) +([0-9]+) tries/);
    carol.waitFor(/ 2\. (Alice|Bob) +[0-9]+ tries/);
    assertEqual(+first.match[2], Math.min(ta, tb), 'the best score leads');
    assertEqual(carol.cell(first.row, first.col + 4).fg, 15, 'names in white');
    carol.hangup();
    assertEqual(carol.waitForExit(), 4);
});

test('a guess outside 1 to 100 is refused', function () {
    var c = door('../guess.js');
    c.waitForPrompt('Your guess:');
    c.line('0');
    var p = c.waitForPrompt('Your guess:');
    assertEqual(c.row(p.row - 1), 'A number from 1 to 100, please.');
    assertEqual(c.cell(p.row - 1, 1).fg, 12, 'in bright red');
    c.send('abc7');
    c.waitForPrompt(/Your guess: 7$/);  // letters are not taken
});

test('a caller who drops carrier frees the node', function () {
    var c = door('../guess.js');
    c.waitForPrompt('Your guess:');
    c.hangup();
    assertEqual(c.waitForExit(), 4, 'the code for a lost carrier');
    assert(/dropped carrier/.test(log()), 'QOVA.LOG tells: ' + log());
});

test('SIGHUP from the BBS ends the door', function () {
    var c = door('../guess.js');
    c.waitForPrompt('Your guess:');
    c.sighup();
    assertEqual(c.waitForExit(), 8, 'the code for an ending by the BBS');
});

test('players see who else is playing, and hear when another beats their best', function () {
    writeFile('../guess.scores', 'Carol\t1\t2026-01-01\nBob\t8\t2026-01-01\n');
    var bob = door('../guess.js', { name: 'Bob', alias: 'Bob', node: 2 });
    bob.waitFor('Nobody else is playing right now.');
    bob.waitForPrompt('Your guess:');
    var carol = door('../guess.js', { name: 'Carol', alias: 'Carol', node: 3 });
    carol.waitForPrompt('Your guess:');
    bob.line('50');
    bob.waitForPrompt('Your guess:');

    var alice = door('../guess.js', { name: 'Alice', alias: 'Alice', node: 1 });
    alice.waitFor('Also playing:');
    alice.waitFor(/Bob \(node 2\) guessing, 1 try so far/);
    alice.waitFor(/Carol \(node 3\) looking at the scores/);
    alice.waitForPrompt('Your guess:');
    var tries = play(alice);
    assert(tries <= 7, 'fewer tries than Bob\'s 8');
    var heard = bob.waitFor(/Alice \(node 1\): just beat your best of 8 tries, in ([0-9]+)!/);
    assertEqual(+heard.match[1], tries);
    sleep(500);
    assert(!carol.find('beat your best'), 'Carol\'s best of 1 stands');
    [alice, bob, carol].forEach(function (c) { c.hangup(); c.waitForExit(); });
});
