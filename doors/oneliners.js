// oneliners.js - a wall of one-line messages shared by every node.
var WALL = session.doorDir + 'oneliners.txt';
var SHOW = 10, KEEP = 100, WIDTH = 60;

function lines(text) {
    return text.split('\n').filter(function (l) { return l.length > 0; });
}

function show() {
    cls();
    writeln('|15─── The Wall ─────────────────────────────────────────────|07');
    var wall = lines(readText(WALL) || '');
    if (wall.length === 0) writeln('|08  (empty - write the first line!)|07');
    wall.slice(-SHOW).forEach(function (l) {
        var tab = l.indexOf('\t');
        // what callers typed shows as typed: a "|12" in it is not a colour
        writeln('|11' + escapePipes(l.slice(0, tab)) + '|08: |07' + escapePipes(l.slice(tab + 1)));
    });
    writeln('|15──────────────────────────────────────────────────────────|07');
}

show();
if (yesno('Add a line to the wall?', false)) {
    write('|14> |07');
    var text = input({ max: WIDTH }).replace(/^\s+|\s+$/g, '');
    if (text) {
        var saved = updateFile(WALL, function (old) {
            return lines(old).concat([user.alias + '\t' + text]).slice(-KEEP).join('\n') + '\n';
        });
        if (saved) {
            show();
        } else {
            // The caller's line is in the log, so the sysop can put it back.
            writeln('|12Sorry, your line could not be saved; the sysop has been told.|07');
            log('oneliners: ' + user.alias + "'s line was not saved (" + fileError() + '): ' + text);
        }
    }
}
pause();
