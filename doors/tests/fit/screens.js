// A door for the tests of drawing that fits the caller's screen: args[0]
// picks what it draws, and each result is written as "got: <JSON>".
function show(v) { writeln(escapePipes('got: ' + JSON.stringify(v))); }

detectTerminal();
var what = args[0];
var SMITH = 'The smith offers you the Iron Sword of the North, forged in dragon fire, ' +
            'for 1200 gold. Will you buy it?';

// A pop-up's answer, on a screen of its own: the cursor rests in the border.
function answer(key) {
    if (user.ansi) cls();
    show(key);
}

// Rows of text to draw over, the bottom row left free so nothing scrolls.
function background() {
    cls();
    for (var r = 1; r < user.rows; r++) writeln('row ' + r + ' ' + new Array(user.cols - 8).join('.'));
}

if (what === 'box') {
    background();
    box(user.cols - 9, 3, 20, 4, { title: 'Edge' });
    box(3, user.rows - 2, 12, 6, { text: ['one', 'two', 'three', 'four'] });
    gotoxy(1, 1);
    write('drawn');
    getkey();
} else if (what === 'popup') {
    cls();
    writeln('Header line');
    answer(popup(SMITH, { title: 'Smithy', keys: 'YN', prompt: 'Y/N' }));
    getkey();
} else if (what === 'scroll') {
    background();
    var lines = [];
    for (var k = 1; k <= 30; k++) lines.push('Line ' + k + ' of the scroll');
    answer(popup(lines, { title: 'Scroll', keys: 'YN', prompt: 'Y/N' }));
    getkey();
} else if (what === 'wrap') {
    JSON.parse(args[1]).forEach(function (t) { show(wrap(t[0], t[1])); });
} else if (what === 'editor') {
    // the message may be wider than the result line: it goes to a file
    writeText(session.doorDir + 'message.txt', editor({ lines: 5, width: Number(args[1]) }));
    writeln('saved');
}
