// doorinfo.js - what a sysop runs when a door "doesn't work": what qova read
// from the dropfile and the command line, how the caller is connected, the
// terminal's size and ANSI answer, a key tester and the CP437 table.
// Put it in the door entry in place of the door that fails.

// Its own helpers rather than the library's parts: this door must still
// show what it can when a part of the library is missing.
function padLabel(s, n) { s = String(s); while (s.length < n) s += ' '; return s; }
function hex2(c) { return (c < 16 ? '0' : '') + c.toString(16).toUpperCase(); }
function hexBytes(s) {
    var out = [];
    for (var i = 0; i < s.length; i++) out.push(hex2(s.charCodeAt(i) & 255));
    return out.join(' ');
}
function row(label, value) { writeln('|03' + padLabel(label, 17) + '|15' + value + '|07'); }

// The command line qova was started with, for the options that decide the link.
function readProcFile(path) {
    // Files under /proc report size 0: read them in pieces up to their end.
    var h = native.fopen(path, 'r');
    if (h < 0) return '';
    var text = '', part;
    while ((part = native.fread(h, 4096))) text += part;
    native.fclose(h);
    return text;
}
var cmdline = readProcFile('/proc/self/cmdline').split('\0');
if (cmdline.length && cmdline[cmdline.length - 1] === '') cmdline.pop();
var options = [];
for (var i = 1; i < cmdline.length; i++) {
    var a = cmdline[i];
    if (a.length < 2 || a.charAt(0) !== '-') break;
    options.push(a);
    if (/^-[dD]$/.test(a)) options.push(cmdline[++i]);
}
function hasOption(letter) {
    for (var j = 0; j < options.length; j++)
        if (options[j].length > 1 && options[j].charAt(1).toUpperCase() === letter) return true;
    return false;
}

cls();
writeln('|11qova door information|07  (qova ' + session.version + ')');
writeln();
row('Command line', cmdline.join(' '));
row('Dropfile', (session.dropfilePath || '(none)') + '  format ' + session.dropfile);
var lines = session.dropfile === 'none' ? null : readText(session.dropfilePath);
if (lines !== null && session.dropfile === 'DOOR32.SYS') {
    var l = lines.split(/\r\n|\n|\r/);
    var names = ['comm type', 'socket', 'baud', 'BBS', 'user record', 'real name', 'alias', 'level',
                 'minutes left', 'emulation', 'node'];
    for (var k = 0; k < names.length; k++) row('  ' + (k + 1) + ' ' + names[k], l[k] === undefined ? '(missing)' : l[k]);
} else if (lines === null && session.dropfile !== 'none') {
    row('', '|12cannot read it');
}
// Where each value came from: its line in the dropfile, or the host's
// default and why, so a value the BBS never wrote is not taken for one it did.
var kind = session.dropfile;
var dropLines = lines === null ? [] : lines.replace(/^\xEF\xBB\xBF/, '').split(/\r\n|\n|\r/).map(function (v) {
    return v.replace(/^[\x00-\x20]+|[\x00-\x20]+$/g, '');
});
function source(what, d32, ds, numeric) {
    if (kind === 'none') return 'default: no dropfile';
    var n = kind === 'DOOR32.SYS' ? d32 : ds;
    if (!n) return 'default: ' + kind + ' has no ' + what + ' line';
    var v = dropLines[n - 1];
    if (v === undefined || v === '') return 'default: ' + kind + ' line ' + n + ' is ' + (v === undefined ? 'missing' : 'empty');
    if (numeric && !/^[+-]?\d+$/.test(v)) return 'default: ' + kind + ' line ' + n + ' is not a number';
    return kind + ' line ' + n;
}
function from(value, where) { return value + ' |08(' + where + ')|15'; }
var nameLine = kind === 'DOOR32.SYS' ? 6 : 10, aliasLine = kind === 'DOOR32.SYS' ? 7 : 36;
var nameFrom = hasOption('A') && dropLines[aliasLine - 1] ? source('alias', 7, 36) + ', the alias (-A)'
             : kind !== 'none' && !dropLines[nameLine - 1] && dropLines[aliasLine - 1] ? source('alias', 7, 36) + ', the alias: no name'
             : source('name', 6, 10);
var aliasFrom = kind === 'DOOR.SYS' && !dropLines[35] ? source('name', 6, 10) + ', the name: no alias' : source('alias', 7, 36);
var rowsFrom = source('rows', 0, 21, true);
if (kind === 'DOOR.SYS' && rowsFrom === 'DOOR.SYS line 21' && Number(dropLines[20]) !== user.rows)
    rowsFrom += ' says ' + dropLines[20] + ': kept to 10-25, below 10 is 24';
row('BBS', from(session.bbs || '(not given)', source('BBS name', 4, 0)));
row('Name', from(user.name, nameFrom));
row('Alias', from(user.alias, aliasFrom));
row('User number', from(user.number, source('user number', 5, 26)));
row('Node', from(user.node, source('node', 11, 4, true)));
row('Level', from(user.level, source('level', 8, 15, true)));
var timeFrom = source('time', 9, 18, true);
if (!/^default/.test(timeFrom)) timeFrom += kind === 'DOOR32.SYS' ? ', in minutes' : ', in seconds';
row('Time left', from(Math.floor(timeLeft() / 60) + ' min ' + (timeLeft() % 60) + ' s', timeFrom));
row('ANSI', from(user.ansi ? 'yes' : 'no', source('emulation', 10, 20)));
row('Screen', from(user.rows + ' rows', rowsFrom));
var link;
if (!user.local) link = 'socket ' + (lines ? lines.split(/\r\n|\n|\r/)[1] : '?');
else if (hasOption('L')) link = 'console (-L)';
else if (session.dropfile === 'DOOR32.SYS' && lines && lines.charAt(0) === '2') link = 'console (the dropfile\'s descriptor is a terminal)';
else link = 'console (no socket in the dropfile)';
row('Caller', link);
row('Protocol', user.local ? 'console' : hasOption('R') ? 'raw (-R)' : 'telnet');
row('Console', hasOption('N') ? 'off (-N)' : hasOption('C') ? 'CP437 bytes unchanged (-C)' : 'UTF-8');
row('Door dir', session.doorDir);
row('QOVA.LOG', session.exeDir + 'QOVA.LOG' + (session.logLevel < 0 ? ' (off, -Q)' : ''));

// The terminal's size: the cursor to the far corner, then a position report.
function ask(query, ms) {
    send(query);
    var got = '', until = ticks() + ms;
    while (ticks() < until) {
        var part = native.cread(50);
        if (part === null) break;
        got += part;
        if (/\x1b\[[\d;?]*[Rc]/.test(got)) break;
    }
    return got;
}
send('\x1b7');
var report = ask('\x1b[999;999H\x1b[6n', 1500);
send('\x1b8');
var m = /\x1b\[(\d+);(\d+)R/.exec(report);
row('Terminal', m ? from(m[2] + ' columns x ' + m[1] + ' rows', 'detected: the terminal\'s answer') : 'no answer to a cursor position report');
var da = ask('\x1b[c', 1000);
row('ANSI answer', da ? hexBytes(da) : 'none');
writeln();

// The CP437 table as the caller sees it.
writeln('|11CP437 as you see it|07 (rows 8x-Fx; each should match the code page\'s chart)');
for (var r = 8; r < 16; r++) {
    var s = '  ' + r.toString(16).toUpperCase() + 'x ';
    for (var c = 0; c < 16; c++) s += String.fromCharCode(r * 16 + c) + ' ';
    send(s + '\r\n');
}
writeln();

writeln('|11Key tester|07: each key shows its bytes. Q twice in a row ends.');
var qs = 0, quiet = 0;
while (qs < 2 && timeLeft() > 0) {
    var key = native.cread(60000);
    if (key === null) break;
    if (key === '') {
        if (++quiet >= 5) break;  // five quiet minutes: the caller has gone
        continue;
    }
    quiet = 0;
    writeln('  ' + hexBytes(key) + (key.length === 1 && key >= ' ' && key < '\x7f' ? '  "' + key + '"' : ''));
    for (var q = 0; q < key.length && qs < 2; q++) qs = key.charAt(q) === 'q' || key.charAt(q) === 'Q' ? qs + 1 : 0;
}
writeln('Bye.');
