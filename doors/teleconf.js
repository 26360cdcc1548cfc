// teleconf.js - a chat for every caller in this door at once: what one
// types, the others see as it is said. ANSI callers get the talk scrolling
// above a fixed line they type in; plain callers get it line by line.
//
// Between nodes a message is one letter for its kind and the rest:
//   J  joined            L<how>  left (how: 'left', 'carrier', 'gone')
//   S<text>  said        A<text> an action (/me)     P<text> said to one node
// so each receiver words and colours it for its own screen.
var MAX = 160;                        // the longest line a caller may type
var me = user.alias || user.name;

if (user.ansi) detectTerminal(1000);
var ansi = user.ansi;
var rows = user.rows, cols = user.cols;
var AREA = rows - 2;                  // the last row of the scrolling talk

// Callers' text shows as typed: no colours from it, no control bytes.
function clean(text) {
    return escapePipes(String(text).replace(/[\x00-\x1f\x7f]/g, ''));
}

function who(from) {
    return clean(from.alias || from.name);
}

// One line into the talk. For ANSI it goes in at the bottom of the scroll
// region, which moves the older lines up (a long one wraps inside the
// region), and the cursor goes back where it was: into the field being
// typed in, whose text stays as it was since the region leaves that row
// alone. Plain callers get it as a notice: their prompt and what they have
// typed so far are shown again below it.
function show(line) {
    if (!ansi) {
        notify(line, { seconds: 0 });
        return;
    }
    var model = screenModel();
    var back = model ? model.cursor : { col: 3, row: rows };
    gotoxy(1, AREA);
    write('\n');
    gotoxy(1, AREA);
    write(line);
    reset();
    gotoxy(back.col, back.row);
}

// Plain callers are at their prompt only inside input(): anything the door
// says in answer to a command goes on lines of its own.
function say(line) {
    if (ansi) show(line);
    else writeln(line + '|07');
}

function heard(from, text) {
    var kind = text.charAt(0), rest = clean(text.slice(1));
    var name = who(from);
    if (kind === 'J') show('|10*** ' + name + ' (node ' + from.node + ') has joined the conference.');
    else if (kind === 'L' && rest === 'carrier') show('|12*** ' + name + ' has dropped carrier.');
    else if (kind === 'L') show('|10*** ' + name + ' has left the conference.');
    else if (kind === 'S') show('|11' + name + '|08: |07' + rest);
    else if (kind === 'A') show('|13* ' + name + ' ' + rest);
    else if (kind === 'P') show('|14(private from ' + name + ', node ' + from.node + ')|07 ' + rest);
}

function help() {
    say('|15Commands:');
    say('|14  /who        |07who is in the conference');
    say('|14  /me <text>  |07an action: /me waves');
    say('|14  /msg <n> <text>  |07to the caller on node n only');
    say('|14  /q          |07leave the conference');
    say('|07  Anything else is said to everyone.');
}

function listWho() {
    var list = nodes();
    say('|15In the conference:');
    for (var k = 0; k < list.length; k++) {
        var n = list[k];
        say('|07  Node ' + n.node + '  |11' + clean(n.alias || n.name) + (n.node === user.node ? ' |08(you)' : '') +
            (n.activity ? '|08  ' + clean(n.activity) : ''));
    }
}

function tell(target, text) {
    var n = +target;
    var list = nodes(), to = null;
    for (var k = 0; k < list.length; k++) if (list[k].node === n) to = list[k];
    if (!to || !/^\d+$/.test(target)) {
        say('|12Nobody is in the conference on node ' + clean(target) + '.');
    } else if (n === user.node) {
        say('|12That is you.');
    } else if (sendNode(n, 'P' + text)) {
        say('|14(private to ' + clean(to.alias || to.name) + ', node ' + n + ')|07 ' + clean(text));
    } else {
        say('|12' + clean(to.alias || to.name) + ' has just left.');
    }
}

function drawScreen() {
    cls();
    send('\x1b[1;' + AREA + 'r');     // the talk scrolls in rows 1 to AREA only
    gotoxy(1, rows - 1);
    var bar = '--- Teleconference --- /? for help ';
    while (bar.length < cols - 1) bar += '-';
    write('|08' + bar + '|07');
}

// The line typed in: the bottom row for ANSI. A form field, so Enter adds
// no line end that would scroll the whole screen; the keys that end a form
// field without Enter leave the text where it is.
function readLine() {
    if (!ansi) {
        write('|14> |07');
        return input({ max: MAX });
    }
    var value = '';
    for (;;) {
        gotoxy(1, rows);
        write('|14> |07');
        send('\x1b[K');
        var got = input({ max: MAX, width: cols - 3, value: value, form: true });
        if (got.key === 'ENTER') return got.value;
        value = got.value;
    }
}

if (ansi) drawScreen();
else writeln('|15Teleconference|07 - type /? for help, /q to leave.');

onMessage(heard);
setActivity('Chatting');
atexit(function (reason) {
    broadcast('L' + (reason === 'carrier' || reason === 'bbs' ? 'carrier' : reason === 'finished' ? 'left' : 'gone'));
    if (ansi) {
        send('\x1b[r');               // the whole screen scrolls again for whatever comes next
        gotoxy(1, rows);
        writeln('');
    }
});
broadcast('J');
var others = nodes().filter(function (n) { return n.node !== user.node; })
    .map(function (n) { return clean(n.alias || n.name) + ' (node ' + n.node + ')'; });
say('|10*** Welcome, ' + clean(me) + '. ' + (others.length ? 'Here: ' + others.join(', ') + '.' : 'Nobody else is here yet.'));

for (;;) {
    var line = readLine().replace(/^\s+|\s+$/g, '');
    var m = /^\/(\S*)\s*(.*)$/.exec(line);
    var cmd = m ? m[1].toLowerCase() : '';
    var msg = m && cmd === 'msg' ? /^(\S+)\s+(\S.*)$/.exec(m[2]) : null;  // the node, the text
    if (line === '') continue;
    if (!m) {
        broadcast('S' + line);
        if (ansi) show('|11' + clean(me) + '|08: |07' + clean(line));
    } else if (cmd === 'q' || cmd === 'quit') {
        break;
    } else if (cmd === 'who') {
        listWho();
    } else if (cmd === 'me' && m[2]) {
        broadcast('A' + m[2]);
        say('|13* ' + clean(me) + ' ' + clean(m[2]));
    } else if (msg) {
        tell(msg[1], msg[2]);
    } else if (cmd === '?' || cmd === 'help') {
        help();
    } else {
        say('|12Unknown command ' + clean(line) + '; /? for help.');
    }
}
say('|10Goodbye, ' + clean(me) + '.');
