// artview.js - show an ANSI art file a screen at a time.
// Usage: qova artview.js [file.ans]   (relative to this door, default art/welcome.ans)
var file = args[0] || 'art/welcome.ans';
cls();
// showFile pages at the caller's rows, leaves out the SAUCE record and
// answers false when there is no such file.
if (showFile(file) === false) {
    writeln('|12Cannot open ' + file + '|07');
    exit(1);
}
writeln();
pause();
