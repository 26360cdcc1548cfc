// guess.js - guess the number, with a high-score list shared by all nodes,
// who else is playing, and word when another player beats your best.
var SCORES = session.doorDir + 'guess.scores';
var KEEP = 10;  // shown; the file keeps every score

function loadScores(text) {
    var list = [];
    text.split('\n').forEach(function (line) {
        var f = line.split('\t');
        if (f.length >= 3 && +f[1] > 0) list.push({ name: f[0], tries: +f[1], when: f[2] });
    });
    return list;
}

function saveScores(list) {
    return list.map(function (s) { return s.name + '\t' + s.tries + '\t' + s.when; }).join('\n') + '\n';
}

function showScores() {
    var list = loadScores(readText(SCORES) || '');
    writeln('|15  Best guessers|07');
    writeln('|08  ──────────────────────────────|07');
    if (list.length === 0) writeln('  Nobody yet - be the first!');
    list.slice(0, KEEP).forEach(function (s, i) {
        writeln('  |14' + (i + 1 < 10 ? ' ' : '') + (i + 1) + '. |15' + s.name +
                new Array(Math.max(2, 22 - s.name.length)).join(' ') + '|11' + s.tries + ' tries|07');
    });
    writeln();
}

// The others in the door now, and what each is doing.
function showPlayers() {
    var others = nodes().filter(function (n) { return n.node !== user.node; });
    if (others.length === 0) {
        writeln('|08  Nobody else is playing right now.|07');
    } else {
        writeln('|15  Also playing:|07');
        others.forEach(function (n) {
            writeln('  |11' + n.name + ' |08(node ' + n.node + ')|07 ' + n.activity);
        });
    }
    writeln();
}

function bestOf(list, name) {
    for (var i = 0; i < list.length; i++) if (list[i].name === name) return list[i].tries;
    return Infinity;
}

// Tells each player in the door now whose best this score has just beaten.
function tellBeaten(before, tries) {
    var mine = bestOf(before, user.name);
    nodes().forEach(function (n) {
        var theirs = bestOf(before, n.name);
        if (n.node !== user.node && n.name !== user.name && tries < theirs && theirs <= mine && theirs < Infinity) {
            sendNode(n.node, 'just beat your best of ' + theirs + ' tries, in ' + tries + '!');
        }
    });
}

function play() {
    var secret = 1 + Math.floor(Math.random() * 100);
    var tries = 0;
    writeln('I am thinking of a number from 1 to 100.');
    for (;;) {
        write('Your guess: ');
        var answer = input({ max: 3, allowed: /[0-9]/ });
        var n = parseInt(answer, 10);
        if (!(n >= 1 && n <= 100)) {
            writeln('|12A number from 1 to 100, please.|07');
            continue;
        }
        tries++;
        setActivity('guessing, ' + tries + (tries === 1 ? ' try' : ' tries') + ' so far');
        if (n < secret) writeln('|11Higher!|07');
        else if (n > secret) writeln('|13Lower!|07');
        else break;
    }
    writeln('|10Right! ' + secret + ' in ' + tries + (tries === 1 ? ' try' : ' tries') + '.|07');
    setActivity('between games');
    // Two nodes may finish at the same moment: the update runs under a lock,
    // on the list as it is now, so neither score is lost.
    var before = [];
    var saved = updateFile(SCORES, function (text) {
        var list = loadScores(text);
        before = list.slice();
        list.push({ name: user.name, tries: tries, when: new Date().toISOString().slice(0, 10) });
        list.sort(function (a, b) { return a.tries - b.tries; });
        return saveScores(list);
    });
    if (!saved) {
        writeln('|12Sorry, your score could not be saved; the sysop has been told.|07');
        log('guess: ' + user.name + "'s score of " + tries + ' was not saved: ' + fileError());
    } else {
        tellBeaten(before, tries);
    }
}

cls();
writeln('|14═══ Guess the Number ═══|07');
writeln();
setActivity('looking at the scores');
showScores();
showPlayers();
do {
    play();
    writeln();
    showScores();
    showPlayers();
} while (yesno('Play again?'));
