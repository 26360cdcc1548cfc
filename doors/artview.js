// artview.js - show an ANSI art file a screen at a time.
// Usage: qova artview.js [file.ans]   (default: art/welcome.ans beside this door)
var file = args[0] || session.doorDir + 'art/welcome.ans';
var art = readText(file);
if (art === null) {
    writeln('|12Cannot open ' + file + '|07');
    exit(1);
}
// Art files may end with a SAUCE record after an end-of-file mark.
var eof = art.indexOf('\x1a');
if (eof >= 0) art = art.slice(0, eof);

var lines = art.split(/\r?\n/);
var page = Math.max(1, user.rows - 1);
cls();
for (var i = 0; i < lines.length; i++) {
    send(lines[i] + '\r\n');  // art is CP437 bytes: sent as it is, no pipe codes
    if ((i + 1) % page === 0 && i + 1 < lines.length) {
        reset();
        write('|08[|07More: |15Enter|07 next page, |15Q|07 quit|08]|07');
        var key = getkey();
        clearLine();
        if (key === 'q' || key === 'Q' || key === 'ESC') break;
    }
}
reset();
writeln();
pause();
