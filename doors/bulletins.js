// bulletins.js - the board's bulletins: news, rules and notices from the sysop.
//
// The sysop lists the bulletins in bulletins/list.json, in the order of the
// menu ({ "file": "news", "title": "System news" }), and puts each one in
// bulletins/ as news.ans for ANSI callers and news.asc (or news.txt) for the
// rest; a .txt bulletin may use pipe codes. A bulletin that changed since a
// caller last read it shows as NEW; which caller read what is kept in
// bulletins-read.json, shared by every node.
var DIR = 'bulletins/';
var READ = session.doorDir + 'bulletins-read.json';

var list = readJSON(session.doorDir + DIR + 'list.json', { title: 'Bulletins', bulletins: [] });
var bulletins = list.bulletins.slice(0, 9);
var who = user.alias || user.name;

// When each bulletin's file last changed: the first one that a caller gets.
function changed(b) {
    var times = ['.ans', '.asc', '.txt', '.ANS', '.ASC', '.TXT'].map(function (ext) {
        return native.pdate(session.doorDir + DIR + b.file + ext);
    });
    return Math.max.apply(null, times);
}

function unread() {
    var mine = readJSON(READ, {})[who] || {};
    return bulletins.filter(function (b) { return !(mine[b.file] >= changed(b)); });
}

function isNew(b) {
    return unread().indexOf(b) >= 0;
}

function showMenu() {
    cls();
    showFile(DIR + 'welcome', { more: false });
    writeln();
    var lines = bulletins.map(function (b, k) {
        return '|14' + (k + 1) + '|08) |07' + pad(b.title, 40) + (isNew(b) ? '|12NEW' : '');
    });
    lines.push('');
    lines.push('|14A|08) |07Read all new bulletins');
    lines.push('|14Q|08) |07Quit');
    if (user.ansi) {
        box(10, 10, 56, lines.length + 2, { border: 'single', color: 'lightcyan', title: '|15' + list.title, text: lines });
        gotoxy(12, 10 + lines.length + 3);
    } else {
        writeln(center(list.title, 60));
        lines.forEach(function (l) { writeln('  ' + l); });
        writeln();
    }
    write('|07Your choice: ');
}

function markRead(b) {
    var when = changed(b);
    var saved = updateJSON(READ, function (all) {
        var mine = all[who] || (all[who] = {});
        mine[b.file] = when;
    });
    if (!saved) {
        // The bulletin was shown; only its mark is lost, so it shows as new again next call.
        writeln('|12This bulletin could not be marked as read; the sysop has been told.|07');
        log('bulletins: ' + b.file + ' not marked as read for ' + who + ': ' + fileError());
    }
}

// Shows one bulletin; false when the caller stopped reading.
function read(b) {
    cls();
    var shown = showFile(DIR + b.file, { pipes: true });
    if (shown === false) {
        writeln('|12This bulletin is missing. The sysop has been told.|07');
        log('bulletins: no file for ' + DIR + b.file);
    } else {
        markRead(b);
    }
    writeln();
    if (shown === 'STOP') return false;
    pause();
    return true;
}

function readNew() {
    var fresh = unread();
    for (var k = 0; k < fresh.length; k++) {
        if (!read(fresh[k])) return;
    }
}

if (bulletins.length === 0) {
    writeln('|12There are no bulletins yet.|07');
    exit(0);
}

var fresh = unread().length;
if (fresh > 0) {
    cls();
    showFile(DIR + 'welcome', { more: false });
    var answer = popup([
        fresh === 1 ? 'There is a new bulletin for you.' : 'There are ' + fresh + ' new bulletins for you.',
        'Read now?'
    ], { title: 'News', keys: 'YN', prompt: 'Y/N' });
    if (answer === 'Y') readNew();
}

for (;;) {
    showMenu();
    var key = getkey();
    var choice = key.length === 1 ? key.toUpperCase() : key;
    writeln(choice.length === 1 ? choice : '');
    if (choice === 'Q' || choice === 'ESC') break;
    if (choice === 'A') readNew();
    var n = parseInt(choice, 10);
    if (n >= 1 && n <= bulletins.length) read(bulletins[n - 1]);
}
writeln('|07Thanks for reading.');
