// A door that calls every native in loops while finalizers that call every
// native (on other handles, paths and sockets) fire inside the engine's
// allocations. The test prepends: var D, PORT, REFUSED, WALK, ROUNDS, CALLER_TEXT.
var n = __n, bad = [], fins = 0, finRunning = false;
var A = 'caf\u00e9 ';
var LINES = ['short \u00e9\u00fc line', 'L' + A.repeat(2000), 'tail \u00fc'];
var TEXT = LINES.join('\n');
var BIG = A.repeat(20000);
var OTHER = 'other \u00fc\u00e9\n' + 'M'.repeat(5000) + '\u00e9';
var LONGHI = '\u00e9'.repeat(200);
var OTHERHI = '\u00fc'.repeat(300);

function names(prefix, count, mark) {
    var out = [];
    for (var i = 0; i < count; i++) out.push(D + '/' + prefix + '/' + 'N'.repeat(150) + mark + i);
    return out.sort();
}
var NAMES = names('names', 30, '\u00e9');
var OTHER_NAMES = names('others', 20, '\u00fc');

// A result is right, or (only while allocations fail) the native's failure
// value. Fresh garbage follows every check, so whichever allocation the
// collector runs in next, inside the next native included, has finalizers
// to run.
function check(what, got, want, failure) {
    if (got !== want && !(WALK && got === failure)) bad.push(what + ': ' + String(got).slice(0, 60));
    if (!finRunning) garbage(1);  // finalizers leave none, or they would never end
}
function checkList(what, got, want) {
    if (WALK && got.length === 0) return;
    check(what, got.sort().join('|'), want.join('|'), null);
}

// Streams read by the door and by finalizers alike: each read takes its
// place in the stream before it is made, so the pieces join in stream order.
// After the door hangs up, a finalizer that still runs reads null, as it must.
var callerPieces = [], hungUp = false;
function readCaller() {
    var at = callerPieces.length;
    callerPieces.push('');
    var got = n.cread(0);
    if (typeof got !== 'string') { if (!hungUp) bad.push('cread: ' + got); }
    else callerPieces[at] = got;
}

function openEcho() {
    var h = n.net_open();
    if (!n.net_connect(h, '127.0.0.1', PORT, 5000)) bad.push('connect: ' + n.net_error(h));
    return h;
}
// Sends text over an echo connection and reads it back.
function echo(h, text, what) {
    if (n.net_send(h, text) !== text.length) { check(what + ' send', -1, text.length, -1); return; }
    var got = '';
    while (got.length < text.length) {
        var part = n.net_recv(h, 7, 5000);
        if (typeof part !== 'string' || part === '') { check(what + ' recv', part, '', null); return; }
        got += part;
    }
    check(what + ' echo', got, text, null);
}

var finSock = -1, finExec = false, finScratch = 0;
// Every finalizer calls the natives whose results pass through scratch or a
// record's buffer; the others take turns.
var finTurns = [
    function () { check('fin exists', n.exists(D + '/other.txt'), true, false); },
    function () { check('fin isdir', n.isdir(D + '/other.txt'), false, true); },
    function () { check('fin psize', n.psize(D + '/other.txt'), OTHER.length, -1); },
    function () { check('fin pdate', n.pdate(D + '/other.txt') > 0, true, false); },
    function () {
        var w = n.fopen(D + '/fin-scratch.txt', 'w+');
        check('fin fwrite', n.fwrite(w, 'x\u00e9'), 2, -1);
        check('fin fsize', n.fsize(w), 2, -1);
        n.fseek(w, 1);
        check('fin ftell', n.ftell(w), 1, -1);
        n.ftrunc(w, 0);
        n.fflush(w);
        n.flock(w, 0, 0, true);
        n.fclose(w);
        n.ferr();
    },
    function () {
        var name = D + '/fin-copy' + (finScratch++);
        check('fin copy', n.copy(D + '/other.txt', name), true, false);
        check('fin rename', n.rename(name, name + '.moved'), true, false);
        check('fin remove', n.remove(name + '.moved'), true, false);
        check('fin mkdir', n.mkdir(D + '/fin-made'), true, false);
    },
    function () { n.cwrite(''); n.local(''); n.title('fin'); n.online(); n.sleep(0); n.ticks(); },
    function () { n.log('fin'); n.compile(n.newglobal(undefined)[0], '1', 'fin.js'); },
    function () { n.net_poll(finSock, 0, true); n.net_connected(finSock); n.net_tls(-1, 'x'); },
    function () { if (!finExec) { finExec = true; check('fin exec', n.exec('exit 5'), 5, 255); } },
];
function fin() {
    if (finRunning) return;
    finRunning = true;
    try {
        finCalls();
    } finally {
        finRunning = false;
    }
}
function finCalls() {
    fins++;
    var h = n.fopen(D + '/other.txt', 'r');
    check('fin fread', n.fread(h), OTHER, '');
    n.fseek(h, 0);
    check('fin freadln 1', n.freadln(h), 'other \u00fc\u00e9', null);
    check('fin freadln 2', n.freadln(h), 'M'.repeat(5000) + '\u00e9', null);
    check('fin freadln end', n.freadln(h), null, null);
    n.fclose(h);
    check('fin readfile', n.readfile(D + '/other.txt'), OTHER, null);
    checkList('fin dir', n.dir(D + '/others/*'), OTHER_NAMES);
    check('fin fullpath', n.fullpath('/var/./' + OTHERHI), '/var/' + OTHERHI, '');
    check('fin getenv', n.getenv('QOVA_OTHER'), '\u00fc\u00fc', '');
    check('fin net_error', n.net_error(77), 'invalid socket', '');
    if (finSock < 0) finSock = openEcho();
    echo(finSock, 'fin \u00fc\u00e9 ' + fins, 'fin');
    readCaller();
    finTurns[fins % finTurns.length]();
}

// Unreachable cycles with finalizers: only mark-and-sweep frees them, and it
// runs inside whatever allocation comes due.
function garbage(count) {
    for (var k = 0; k < count; k++) {
        var a = {}, b = {a: a};
        a.b = b;
        Duktape.fin(a, fin);
    }
}

function round(i, main, refused) {
    garbage(8);
    var h = n.fopen(D + '/text.txt', 'r');
    check('fread whole', n.fread(h), TEXT, '');
    n.fseek(h, 0);
    check('fread 7', n.fread(h, 7), 'short \u00e9', '');
    n.fseek(h, 0);
    for (var l = 0; l < LINES.length; l++) check('freadln ' + l, n.freadln(h), LINES[l], null);
    check('freadln end', n.freadln(h), null, null);
    check('fsize', n.fsize(h), TEXT.length, -1);
    n.fclose(h);
    check('fread closed', n.fread(h), null, null);
    var b = n.fopen(D + '/big.bin', 'r');
    check('fread big', n.fread(b), BIG, '');
    n.fclose(b);
    check('readfile', n.readfile(D + '/text.txt'), TEXT, null);
    check('readfile missing', n.readfile(D + '/missing'), null, null);
    checkList('dir', n.dir(D + '/names/*'), NAMES);
    check('dir none', n.dir(D + '/nothing/*').length, 0, 0);
    check('dir zero byte', n.dir(D + '/names\u0000x').length, 0, 0);
    check('fullpath', n.fullpath(D + '/./x/../' + LONGHI), D + '/' + LONGHI, '');
    check('getenv', n.getenv('QOVA_TORTURE'), '\u00e9t\u00e9', '');
    check('net_error', n.net_error(refused), REFUSED_TEXT, '');
    check('net_error invalid', n.net_error(-3), 'invalid socket', '');
    echo(main, 'main \u00e9\u00fc ' + i, 'main');
    readCaller();
    var w = n.fopen(D + '/scratch.txt', 'w+');
    check('fwrite', n.fwrite(w, 'ab\u00e9'), 3, -1);
    n.fflush(w);
    check('ftrunc', n.ftrunc(w, 2), true, false);
    check('flock', n.flock(w, 0, 0, true), true, false);
    n.flock(w, 0, 0, false);
    n.fclose(w);
    check('ferr', typeof n.ferr(), 'number', null);
    check('exists', n.exists(D + '/scratch.txt'), true, false);
    check('isdir', n.isdir(D + '/names'), true, false);
    check('copy', n.copy(D + '/scratch.txt', D + '/copy.txt'), true, false);
    check('rename', n.rename(D + '/copy.txt', D + '/moved.txt'), true, false);
    check('remove', n.remove(D + '/moved.txt'), true, false);
    check('mkdir', n.mkdir(D + '/made/deep'), true, false);
    check('pdate', n.pdate(D + '/text.txt') > 0, true, false);
    n.sleep(0);
    check('ticks', typeof n.ticks(), 'number', null);
    n.cwrite('\u00e9');
    n.local('');
    n.title('torture');
    check('online', n.online(), true, false);
    n.log('round ' + i);
    var g = n.newglobal(undefined);
    check('compile', typeof n.compile(g[0], '6 * 7', 'x.js'), 'function', null);
    check('net_tls', n.net_tls(refused, 'x'), false, false);
    check('net_poll', typeof n.net_poll(main, 0, true), 'boolean', null);
    check('net_connected', n.net_connected(main), true, false);
}

var result;
try {
    var main = openEcho();
    var refused = n.net_open();
    n.net_connect(refused, '127.0.0.1', REFUSED, 5000);
    var REFUSED_TEXT = n.net_error(refused);
    if (REFUSED_TEXT === '') bad.push('no error text');
    check('exec', n.exec('exit 7'), 7, 255);
    for (var i = 0; i < ROUNDS; i++) round(i, main, refused);
    // The rest of the caller's input, then the stream as a whole.
    var until = n.ticks() + (WALK ? 500 : 10000);
    while (callerPieces.join('').length < CALLER_TEXT.length && n.ticks() < until) readCaller();
    if (!WALK) check('caller input', callerPieces.join(''), CALLER_TEXT, null);
    n.net_close(main);
    n.net_close(refused);
    check('net_connected closed', n.net_connected(main), false, true);
    Duktape.gc();
    hungUp = true;
    n.hangup();
    check('hangup', n.online(), false, true);
    result = bad.length ? 5 : 0;
    if (!WALK) n.log('fins ' + fins);
} catch (e) {
    result = 4;
}
if (bad.length) n.log('BAD ' + bad.slice(0, 5).join(' | '));
result
