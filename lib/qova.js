// qova runtime library: presents the door API and runs the door script named
// on the command line in a global environment of its own.
//
// Text model: a door's strings are code page 437 bytes (characters U+0000 to
// U+00FF), which is what callers' terminals and .ANS art speak. Door source
// saved as UTF-8 is converted to CP437 when it is loaded, so its box drawing
// and accented letters reach the caller right; characters above U+00FF made
// at run time are converted on output. The completion value of this file is
// the process exit code.
(function (N, infoText, scriptPath, scriptArgs) {
    'use strict';

    // ---- code page 437 -------------------------------------------------

    // The Unicode characters CP437 shows for the bytes 0x01 to 0x1F, 0x7F and
    // 0x80 to 0xFF, in that order (glyph 0 is the byte 0x01, glyph 31 is 0x7F).
    // One literal continued over lines, so the compiled library holds a single
    // constant.
    var CP437_GLYPHS = '\u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\
\u25CB\u25D9\u2642\u2640\u266A\u266B\u263C\u25BA\
\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191\
\u2193\u2192\u2190\u221F\u2194\u25B2\u25BC\u2302\
\u00C7\u00FC\u00E9\u00E2\u00E4\u00E0\u00E5\u00E7\
\u00EA\u00EB\u00E8\u00EF\u00EE\u00EC\u00C4\u00C5\
\u00C9\u00E6\u00C6\u00F4\u00F6\u00F2\u00FB\u00F9\
\u00FF\u00D6\u00DC\u00A2\u00A3\u00A5\u20A7\u0192\
\u00E1\u00ED\u00F3\u00FA\u00F1\u00D1\u00AA\u00BA\
\u00BF\u2310\u00AC\u00BD\u00BC\u00A1\u00AB\u00BB\
\u2591\u2592\u2593\u2502\u2524\u2561\u2562\u2556\
\u2555\u2563\u2551\u2557\u255D\u255C\u255B\u2510\
\u2514\u2534\u252C\u251C\u2500\u253C\u255E\u255F\
\u255A\u2554\u2569\u2566\u2560\u2550\u256C\u2567\
\u2568\u2564\u2565\u2559\u2558\u2552\u2553\u256B\
\u256A\u2518\u250C\u2588\u2584\u258C\u2590\u2580\
\u03B1\u00DF\u0393\u03C0\u03A3\u03C3\u00B5\u03C4\
\u03A6\u0398\u03A9\u03B4\u221E\u03C6\u03B5\u2229\
\u2261\u00B1\u2265\u2264\u2320\u2321\u00F7\u2248\
\u00B0\u2219\u00B7\u221A\u207F\u00B2\u25A0\u00A0';

    // A Unicode character as a CP437 byte; "?" when the code page lacks it.
    function unicodeCharToCp437(c) {
        var code = c.charCodeAt(0);
        if (code < 0x80) return c;
        var at = CP437_GLYPHS.indexOf(c);
        return at < 0 ? '?' : String.fromCharCode(at < 31 ? at + 1 : at + 0x60);
    }

    // Output: characters above U+00FF become CP437 bytes; byte strings pass.
    function toCp437(s) {
        return /[^\x00-\xff]/.test(s) ? s.replace(/[^\x00-\xff]/g, unicodeCharToCp437) : s;
    }

    // Door source and dropfile names: UTF-8 text is decoded and every
    // non-ASCII character becomes its CP437 byte; anything else (CP437 or
    // Latin-1 bytes) is kept as it is.
    function utf8ToCp437(bytes) {
        if (!/[\x80-\xff]/.test(bytes)) return bytes;
        var text;
        try {
            text = decodeURIComponent(escape(bytes));
        } catch (e) {
            return bytes;  // not UTF-8: already single-byte text
        }
        return text.replace(/[^\x00-\x7f]/g, unicodeCharToCp437);
    }

    // A glyph typed in the source that stands for a control byte becomes an
    // escape, so that the glyph CP437 shows for 0x0A, typed inside a string
    // literal or a comment, stays there instead of ending a line.
    function glyphToEscape(c) {
        var b = unicodeCharToCp437(c);
        var code = b.charCodeAt(0);
        if (code >= 0x20 && code !== 0x7f) return b;
        return '\\x' + (code < 16 ? '0' : '') + code.toString(16);
    }

    function sourceToCp437(bytes) {
        if (bytes.slice(0, 3) === '\xEF\xBB\xBF') bytes = bytes.slice(3);
        if (!/[\x80-\xff]/.test(bytes)) return bytes;
        try {
            return decodeURIComponent(escape(bytes)).replace(/[^\x00-\x7f]/g, glyphToEscape);
        } catch (e) {
            return bytes;  // not UTF-8: already single-byte text
        }
    }

    // What a door written in later JavaScript gets told instead of a bare
    // parse error: the advice to add when the line the error names uses
    // later syntax, else ''.
    var ES5_HINT = 'Doors are written in ECMAScript 5.1: write var instead of let, ' +
                   'function () {} instead of an arrow function, string concatenation instead of ' +
                   'a template string, and a constructor function with a prototype instead of a class.';

    function es5Hint(line) {
        return /\b(let|class)\b|=>|`|\.\.\./.test(line) ? '. ' + ES5_HINT : '';
    }

    // ---- session -------------------------------------------------------

    var info = JSON.parse(infoText);
    var startTicks = N.ticks();
    var deadline = startTicks + info.seconds * 1000;
    // What is known of the caller's terminal: the dropfile's word until a
    // detection (lib/qova-input.js) hears from the terminal itself. The door
    // reads it through `user`, which it cannot change.
    var term = { ansi: info.ansi, rows: info.rows, cols: 80 };
    function termGetter(name) {
        return { enumerable: true, get: function () { return term[name]; } };
    }
    var user = Object.freeze(Object.defineProperties({
        name: utf8ToCp437(info.full_name),
        alias: utf8ToCp437(info.alias),
        number: info.number,
        level: info.level,
        node: info.node,
        local: info.local
    }, { rows: termGetter('rows'), cols: termGetter('cols'), ansi: termGetter('ansi') }));
    var session = Object.freeze({
        bbs: info.bbs,
        dropfile: info.dropfile,
        dropfilePath: info.dropfile_path,
        version: info.version,
        logLevel: info.loglevel,
        libDir: info.lib,
        exeDir: info.exedir,
        script: scriptPath,
        doorDir: scriptPath.slice(0, scriptPath.lastIndexOf('/') + 1)
    });

    var idleLimit = 5 * 60 * 1000;
    var lastInput = startTicks;
    var idleWarned = false;

    // The library's own lines to the caller; a door may replace any of them
    // (pipe codes work), and an empty text is not sent.
    var texts = {
        idleWarning: 'Are you still there? Press a key, or you will be disconnected.',
        idleHangup: 'You have been idle too long. Goodbye!',
        timeUp: 'Your time for this call is up. Returning you to the BBS.',
        timeWarning5: 'You have 5 minutes left in this call.',
        timeWarning1: 'You have 1 minute left in this call.',
        error: 'Sorry, this door has run into a problem and must close. The sysop has been told.',
        // the parts' prompts, here so that a door reads and changes them before the part loads
        more: '|08[|07More: |15Y|07es, |15N|07o, |15C|07ontinuous|08]|07',
        popupMore: 'More: any key',
        editorFull: 'The message is full.'
    };
    // Time-left warnings not yet given, by the milliseconds left when they are due.
    var timeWarningsOn = true;
    var TIME_WARNINGS = [{ at: 60000, text: 'timeWarning1' }, { at: 300000, text: 'timeWarning5' }];
    var warned = {};
    (function () {
        var left = info.seconds * 1000;
        for (var k = 0; k < TIME_WARNINGS.length; k++) warned[TIME_WARNINGS[k].at] = left <= TIME_WARNINGS[k].at;
    })();

    // The widget the caller is typing in (a field, the message editor): a
    // function that gives what it holds, or null.
    var typingIn = null;

    function typing(fn) {
        var was = typingIn;
        typingIn = fn;
        return was;
    }

    // The exit code of each ending the door did not choose itself, so that
    // a BBS can tell them apart: 0 is a door that finished, exit(code) keeps
    // the door's own code, and the host uses 1 and 3 (src/util/exit_codes.h
    // holds the whole table).
    var EXIT_CODES = { error: 2, carrier: 4, hangup: 5, idle: 6, time: 7, bbs: 8 };

    // How a door ends from inside the library: thrown through the door's
    // code, caught by the loader. Once thrown, every later API call throws it
    // again, so a door that catches everything still cannot carry on. It
    // keeps what the caller was typing when it came, for the exit handlers.
    function DoorEnd(code, reason) {
        this.code = code;
        this.reason = reason;
        this.partial = typingIn ? typingIn() : null;
    }
    var ending = null;
    var exitHandlers = [];
    // 'door' while the door's own code runs, then 'handlers', then 'done'.
    var phase = 'door';
    var handlerDeadline = 0;
    var HANDLER_MS = 10000;

    function end(code, reason) {
        // Built before the test: a finalizer run by this allocation may end the door first.
        var e = new DoorEnd(code, reason);
        if (!ending) ending = e;
        throw ending;
    }

    function guard() {
        if (ending && phase === 'door') throw ending;
        if (phase === 'handlers' && N.ticks() >= handlerDeadline) throw new Error('exit handler ran out of time');
    }

    // The BBS ending the door (SIGHUP, SIGTERM) looks like a dropped carrier
    // to the door; the host names the signal in QOVA_END_SIGNAL.
    function carrierLost() {
        N.hangup();
        var sig = N.getenv('QOVA_END_SIGNAL');
        if (sig) {
            var e = new DoorEnd(EXIT_CODES.bbs, 'bbs');
            e.signal = sig;
            if (!ending) ending = e;
        }
        end(EXIT_CODES.carrier, 'carrier');
    }

    function timeLeftMs() {
        return deadline - N.ticks();
    }

    function checkTime() {
        if (phase !== 'door' || ending) return;
        var left = timeLeftMs();
        if (left <= 0) {
            notice(texts.timeUp, { color: 12, final: true });
            end(EXIT_CODES.time, 'time');
        }
        if (!timeWarningsOn) return;
        for (var k = 0; k < TIME_WARNINGS.length; k++) {
            var w = TIME_WARNINGS[k];
            if (left > w.at || warned[w.at]) continue;
            for (var j = k; j < TIME_WARNINGS.length; j++) warned[TIME_WARNINGS[j].at] = true;
            notice(texts[w.text], { color: 14 });
            return;
        }
    }

    // Milliseconds until the next time-left warning is due (a long time when none is).
    function nextWarningMs() {
        if (!timeWarningsOn) return 1000;
        var left = timeLeftMs();
        for (var k = 0; k < TIME_WARNINGS.length; k++) {
            if (!warned[TIME_WARNINGS[k].at]) return Math.max(0, left - TIME_WARNINGS[k].at);
        }
        return 1000;
    }

    // ---- output --------------------------------------------------------

    var atLineStart = true;
    // The sysop's screen has had a debugging line since the caller's last output.
    var debugLineEnded = false;

    // What was sent since the screen was last cleared, for the screen model
    // (lib/qova-term.js), which reads it only when it is asked about the
    // screen. Past SHOWN_MAX characters only the end of the last piece is
    // kept and the model is cut off until the next clear screen, so the
    // output path does no more than keep a reference. `shownCut`: what came
    // before the kept pieces is lost (so at the start: the BBS's screen).
    var SHOWN_MAX = 131072, SHOWN_PIECES = 256, SHOWN_TAIL = 2048, SHOWN_FOLD = 16384;
    var shown = [], shownLength = 0, shownCut = true;

    function keepShown() {
        if (shownLength > SHOWN_MAX) {
            var last = shown[shown.length - 1];
            shown = [last.length > SHOWN_TAIL ? last.slice(-SHOWN_TAIL) : last];
            shownCut = true;
        } else {
            shown = [shown.join('')];  // many small pieces cost more kept apart
        }
        shownLength = shown[0].length;
    }

    function takeShown() {
        var got = { text: shown.length === 1 ? shown[0] : shown.join(''), cut: shownCut };
        shown = [];
        shownLength = 0;
        shownCut = false;
        return got;
    }

    function rawSend(s) {
        if (s === '') return;
        s = toCp437(s);
        N.cwrite(s);
        shown.push(s);
        shownLength += s.length;
        if (shownLength > SHOWN_MAX || shown.length > SHOWN_PIECES) keepShown();
        // the end alone: a pattern anchored at the end is tried at every character
        var last = s.charAt(s.length - 1);
        atLineStart = last === '\n' || last === '\x0c' || (last === 'H' && s.slice(-3) === '\x1b[H');
        debugLineEnded = false;
    }

    // Inside exit handlers output to a caller who has gone is dropped, so the
    // rest of the handler (saving the game) still runs.
    function send(s) {
        guard();
        checkTime();
        if (noticeDue >= 0 && N.ticks() >= noticeDue) part('qova-term').takeBack();
        if (!N.online()) {
            if (phase === 'door') carrierLost();
            return;
        }
        rawSend(String(s));
        if (phase === 'door' && !N.online()) carrierLost();  // the send stalled and dropped the caller
    }

    // The door's last line to the caller after an error: on a fresh line,
    // colors reset, and the door's colors back afterwards.
    function lastLine(text) {
        if (text === null || text === undefined || text === '' || !N.online()) return;
        var f = fg, b = bg;
        var line = (atLineStart ? '' : '\r\n') + ansiReset() + render(text) + ansiReset() + '\r\n';
        if (colorUsed && (f !== 7 || b !== 0)) line += ansiColor(f, b);
        rawSend(line);
    }

    // The library's own notices (idle, time) go where the door's notices go
    // and are taken back afterwards (lib/qova-term.js). `noticeDue`: the
    // ticks at which the notice on the screen is taken back, -1 when none is.
    var noticeDue = -1;

    function notice(text, opts) {
        if (text === null || text === undefined || text === '' || !N.online()) return;
        part('qova-term').notice(text, opts);
    }

    var COLOR_NAMES = {
        black: 0, blue: 1, green: 2, cyan: 3, red: 4, magenta: 5, brown: 6, lightgray: 7, lightgrey: 7,
        gray: 8, grey: 8, darkgray: 8, darkgrey: 8, lightblue: 9, lightgreen: 10, lightcyan: 11,
        lightred: 12, lightmagenta: 13, yellow: 14, white: 15
    };
    var DOS_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7];
    var fg = 7, bg = 0;
    var colorUsed = false;  // the caller's colors need a reset at the end

    function colorIndex(c, max) {
        if (typeof c === 'number') return c >= 0 && c <= max ? Math.floor(c) : -1;
        if (typeof c === 'string' && COLOR_NAMES.hasOwnProperty(c.toLowerCase())) {
            var n = COLOR_NAMES[c.toLowerCase()];
            return n <= max ? n : -1;
        }
        return -1;
    }

    // The color state changes in single assignments after the text is built,
    // so a finalizer that writes in between leaves it consistent.
    function ansiColor(f, b) {
        if (!user.ansi) return '';
        var nf = f !== undefined && f >= 0 ? f : fg;
        var nb = b !== undefined && b >= 0 ? b : bg;
        var seq = '\x1b[0;' + (nf > 7 ? '1;' : '') + (30 + DOS_TO_ANSI[nf & 7]) + ';' + (40 + DOS_TO_ANSI[nb]) + 'm';
        colorUsed = true;
        fg = nf;
        bg = nb;
        return seq;
    }

    function ansiReset() {
        fg = 7;
        bg = 0;
        return user.ansi ? '\x1b[0m' : '';
    }

    // |00-|15 set the foreground, |16-|23 the background, || is a literal
    // pipe; lone "\n" becomes CR LF.
    function render(text) {
        return String(text)
            .replace(/\|(\||[0-2][0-9])/g, function (m, d) {
                if (d === '|') return '|';
                var n = parseInt(d, 10);
                if (n <= 15) return ansiColor(n);
                if (n <= 23) return ansiColor(undefined, n - 16);
                return m;
            })
            .replace(/\r?\n/g, '\r\n');
    }

    function write() {
        var s = '';
        for (var k = 0; k < arguments.length; k++) s += render(arguments[k]);
        send(s);
    }

    function writeln() {
        write.apply(null, arguments);
        send('\r\n');
    }

    function cls() {
        guard();
        // nothing before a clear screen shows, so none of it is kept
        shown = [];
        shownLength = 0;
        send(user.ansi ? '\x1b[2J\x1b[H' : '\x0c');
    }

    function gotoxy(col, row) {
        if (user.ansi) send('\x1b[' + Math.max(1, row | 0) + ';' + Math.max(1, col | 0) + 'H');
    }

    function color(f, b) {
        var fi = colorIndex(f, 15);
        var bi = colorIndex(b, 7);
        if (fi < 0 && bi < 0) return;
        send(ansiColor(fi, bi));
    }

    function reset() {
        send(ansiReset());
    }

    function clearLine() {
        send(user.ansi ? '\r\x1b[K' : '\r');
    }

    // ---- input ---------------------------------------------------------

    function idleCheck() {
        if (idleLimit <= 0 || phase !== 'door') return 1000;
        var idle = N.ticks() - lastInput;
        var warnAt = idleLimit - Math.min(60000, Math.floor(idleLimit / 2));
        if (idle >= idleLimit) {
            notice(texts.idleHangup, { color: 12, final: true });
            N.hangup();
            end(EXIT_CODES.idle, 'idle');
        }
        if (idle >= warnAt && !idleWarned) {
            idleWarned = true;
            notice(texts.idleWarning, { color: 14, bell: true, seconds: 0 });
        }
        return (idle < warnAt ? warnAt : idleLimit) - idle;
    }

    // Waits up to `timeout` ms (forever when not a number >= 0) for input
    // from the caller; '' on time-out. Ends the door on lost carrier, on idle
    // time-out and when the time for the call is up. Inside exit handlers a
    // caller who has gone gives '' and the handler's own time bounds the wait.
    function readChunk(timeout) {
        var forever = typeof timeout !== 'number' || !(timeout >= 0);
        var until = forever ? 0 : N.ticks() + timeout;
        for (;;) {
            guard();
            checkTime();
            if (waitHook && phase === 'door') waitHook();
            var wait = Math.min(1000, idleCheck(), nextWarningMs(), waitEvery);
            if (phase === 'door') wait = Math.min(wait, Math.max(0, timeLeftMs()));
            else wait = Math.min(wait, Math.max(0, handlerDeadline - N.ticks()));
            if (!forever) wait = Math.min(wait, Math.max(0, until - N.ticks()));
            if (noticeDue >= 0) {
                if (N.ticks() >= noticeDue) part('qova-term').takeBack();
                else wait = Math.min(wait, noticeDue - N.ticks());
            }
            var got = N.cread(Math.max(0, Math.floor(wait)));
            if (got === null) {
                if (phase !== 'door') return '';
                carrierLost();
            }
            if (got.length > 0) {
                lastInput = N.ticks();
                idleWarned = false;
                // a key takes the notice back before the door sees the key
                if (noticeDue >= 0) part('qova-term').takeBack();
                return got;
            }
            // a caller who types nothing for a while gives time to read a long output
            if (wait >= 500 && shownLength > SHOWN_FOLD && user.ansi && phase === 'door') part('qova-term').catchUp();
            if (!forever && N.ticks() >= until) return '';
        }
    }

    // A part that has work to do while the door waits (the nodes' messages):
    // called on every wake-up of the wait for keys and of sleep, which then
    // wakes at least every `every` ms. Doors without one wake as before.
    var waitHook = null, waitEvery = 1000;

    function onWait(fn, every) {
        waitHook = fn;
        waitEvery = every;
    }

    // Escape sequences of the usual terminals, by what follows ESC.
    var ESC_KEYS = {
        '[A': 'UP', '[B': 'DOWN', '[C': 'RIGHT', '[D': 'LEFT', '[H': 'HOME', '[F': 'END', '[K': 'END',
        'OA': 'UP', 'OB': 'DOWN', 'OC': 'RIGHT', 'OD': 'LEFT', 'OH': 'HOME', 'OF': 'END',
        'OP': 'F1', 'OQ': 'F2', 'OR': 'F3', 'OS': 'F4',
        '[1~': 'HOME', '[2~': 'INSERT', '[3~': 'DELETE', '[4~': 'END', '[5~': 'PGUP', '[6~': 'PGDN',
        '[7~': 'HOME', '[8~': 'END', '[11~': 'F1', '[12~': 'F2', '[13~': 'F3', '[14~': 'F4', '[15~': 'F5',
        '[17~': 'F6', '[18~': 'F7', '[19~': 'F8', '[20~': 'F9', '[21~': 'F10', '[23~': 'F11', '[24~': 'F12',
        '[[A': 'F1', '[[B': 'F2', '[[C': 'F3', '[[D': 'F4', '[[E': 'F5', '[Z': 'BACKTAB'
    };
    var CONTROL_KEYS = { '\r': 'ENTER', '\n': 'ENTER', '\b': 'BACKSPACE', '\x7f': 'BACKSPACE', '\t': 'TAB' };
    var ESC_SEQUENCE = /^\x1b(\[\[[A-E]|\[[0-9;]*[~A-Za-z]|O[A-Za-z])/;
    var ESC_UNFINISHED = /^\x1b(\[(\[|[0-9;]*)|O)?$/;
    var CURSOR_REPORT = /^\[([0-9]+);([0-9]+)R$/;
    // No terminal's sequence is this long: bytes that have not made one by
    // then were never one, and holding them longer would let a caller keep
    // the door rereading an ever longer sequence.
    var ESC_MAX = 32;

    // The caller's bytes not yet taken as keys: inBuf from inAt on. The
    // decoder moves inAt forward and joins a new chunk only to what is left,
    // so a key costs the same however much was read with it.
    var inBuf = '', inAt = 0;
    // The last byte read was CR: an LF or NUL that starts the next read is
    // the rest of the same Enter (a raw link passes CR LF as it comes).
    var afterCr = false;
    // Keys decoded while looking for a cursor report, kept for getkey.
    var ahead = [], aheadAt = 0;
    var AHEAD_MAX = 4096;

    // Takes a chunk of caller bytes in; CR LF and CR NUL become CR, also
    // when the pair is split between two chunks.
    function feed(chunk) {
        if (chunk === '') return;
        var first = chunk.charAt(0);
        var endsCr = chunk.charAt(chunk.length - 1) === '\r';
        if (afterCr && (first === '\n' || first === '\0')) chunk = chunk.slice(1);
        if (chunk.indexOf('\r') >= 0) chunk = chunk.replace(/\r[\n\0]/g, '\r');
        afterCr = endsCr;
        inBuf = inAt < inBuf.length ? inBuf.slice(inAt) + chunk : chunk;
        inAt = 0;
    }

    // Splits one key off the queued bytes (there is at least one); null when
    // more bytes are needed to tell what the key is, and { row, col } for a
    // terminal's cursor position report, which is no key. `final`: no more
    // bytes are coming now.
    function takeKey(final) {
        var c = inBuf.charAt(inAt);
        if (c !== '\x1b') {
            inAt++;
            return CONTROL_KEYS[c] || c;
        }
        var head = inBuf.substr(inAt, ESC_MAX);
        var m = ESC_SEQUENCE.exec(head);
        if (m) {
            inAt += m[0].length;
            var report = CURSOR_REPORT.exec(m[1]);
            if (report) return { row: +report[1], col: +report[2] };
            var seq = m[1].replace(/^\[1;[0-9]+([A-D])$/, '[$1');
            return ESC_KEYS[seq] || 'UNKNOWN';
        }
        if (!final && head.length < ESC_MAX && ESC_UNFINISHED.test(head)) return null;
        // a lone Escape, or bytes that make no sequence: they are keys of their own
        inAt++;
        return 'ESC';
    }

    // The next key or cursor report from the caller, or null when nothing
    // came before ticks reach `until` (never, when it is negative).
    function readKey(until) {
        for (;;) {
            if (inAt >= inBuf.length) {
                var got = readChunk(until < 0 ? undefined : Math.max(0, until - N.ticks()));
                if (got === '') return null;
                feed(got);
                continue;  // the chunk may have been an LF that ended a CR
            }
            var key = takeKey(false);
            while (key === null) {
                // the rest of an escape sequence follows within a moment
                var more = readChunk(100);
                feed(more);
                key = takeKey(more === '');
            }
            return key;
        }
    }

    // One key: a typed character, or a name such as "ENTER", "UP", "F1".
    // null when nothing came within `timeout` ms (forever when omitted), and
    // at once for a finalizer that asks while the library is already reading.
    var reading = false;

    function getkey(timeout) {
        guard();
        if (reading) return null;
        reading = true;
        try {
            var until = typeof timeout === 'number' && timeout >= 0 ? N.ticks() + timeout : -1;
            for (;;) {
                var key = nextKey(until);
                // Ctrl-R in the kit's widgets draws the screen again
                if (key !== '\x12' || widgetDepth === 0 || phase !== 'door') return key;
                part('qova-term').redrawKey();
            }
        } finally {
            reading = false;
        }
    }

    function nextKey(until) {
        if (aheadAt < ahead.length) {
            var kept = ahead[aheadAt++];
            if (aheadAt === ahead.length) {
                ahead = [];
                aheadAt = 0;
            }
            return kept;
        }
        for (;;) {
            var key = readKey(until);
            if (key === null || typeof key === 'string') return key;
            // a cursor position report is no key
        }
    }

    // For the input part: keeps a key decoded while waiting for a cursor
    // report, for getkey (a flood beyond AHEAD_MAX keys is dropped), and
    // the lock that keeps a finalizer from reading keys while the library does.
    function keepKey(key) {
        if (ahead.length < AHEAD_MAX) ahead.push(key);
    }
    function lockKeys(on) {
        if (on && reading) return false;
        reading = on;
        return true;
    }

    // Drops the keys typed ahead, those read already and those the
    // connection holds (for 100 ms at most, against endless pasting).
    function flushKeys() {
        guard();
        if (reading) return;
        ahead = [];
        aheadAt = 0;
        inBuf = '';
        inAt = 0;
        var until = N.ticks() + 100;
        for (;;) {
            var got = readChunk(0);
            if (got === '') break;
            afterCr = got.charAt(got.length - 1) === '\r';
            if (N.ticks() >= until) break;
        }
    }

    // The kit's widgets in progress, innermost last: each may give a function
    // that shows it again after the door redrew the screen (onRedraw), given
    // where the cursor was. Ctrl-R works while one runs.
    var widgets = [], widgetDepth = 0;

    function asWidget(fn) {
        return function () {
            var mark = widgets.length;
            widgetDepth++;
            try {
                return fn.apply(null, arguments);
            } finally {
                widgets.length = mark;
                widgetDepth--;
            }
        };
    }

    function pause(prompt) {
        write(prompt === undefined ? '|08[|07Press any key|08]|07' : prompt);
        getkey();
        clearLine();
    }

    // Asks a yes/no question; Enter takes the default (yes unless false is given).
    function yesno(question, byDefault) {
        var yes = byDefault !== false;
        write(question + (yes ? ' |15[Y/n]|07 ' : ' |15[y/N]|07 '));
        for (;;) {
            var key = getkey();
            var answer = key === null || key === 'ENTER' ? yes : /^[yY]$/.test(key) ? true : /^[nN]$/.test(key) ? false : null;
            if (answer !== null) {
                writeln(answer ? 'Yes' : 'No');
                return answer;
            }
        }
    }

    // ---- files ---------------------------------------------------------

    // The whole file as a string, or null.
    function readText(path) {
        return N.readfile(path);
    }

    // Why the last writeText, appendLine, updateFile or updateJSON returned
    // false, in words for the sysop's log; '' after one that succeeded.
    var fileTrouble = '';

    // The error numbers a data file meets, as the sysop would look them up.
    var errnoTexts = {
        2: 'no such file or directory', 13: 'permission denied', 20: 'a part of the path is not a directory',
        21: 'it is a directory', 24: 'all 256 file handles in use', 27: 'file too large',
        28: 'disk full', 30: 'read-only file system', 122: 'disk quota exceeded'
    };

    function failed(why) {
        fileTrouble = why;
        return false;
    }

    function failedOn(what, path) {
        var n = N.ferr();
        return failed(what + ' ' + path + ': ' + (errnoTexts[n] || 'error ' + n));
    }

    function fileError() {
        return fileTrouble;
    }

    // Replaces the file's contents in one step (a temporary file renamed
    // over it), so readers never see half a file.
    function writeText(path, text) {
        fileTrouble = '';
        var tmp = path + '.' + info.node + '.tmp';
        var h = N.fopen(tmp, 'w');
        if (h < 0) return failedOn('cannot create', tmp);
        var data = String(text);
        var ok = N.fwrite(h, data) === data.length;
        if (!ok) failedOn('cannot write', tmp);
        N.fclose(h);
        if (ok && !N.rename(tmp, path))
            ok = failed('cannot replace ' + path + (N.isdir(path) ? ': it is a directory' : ''));
        if (!ok) N.remove(tmp);
        return ok;
    }

    // One lock for a shared file: the whole of `path` + ".lock", taken by
    // appendLine and updateFile alike, so each runs alone on the file. The
    // handle, or -1 when the lock did not come within `timeout` ms.
    function takeLock(path, timeout) {
        var h = N.fopen(path + '.lock', 'a');
        if (h < 0) {
            failedOn('cannot open the lock', path + '.lock');
            return -1;
        }
        var wait = typeof timeout === 'number' ? timeout : 10000;
        var until = N.ticks() + wait;
        while (!N.flock(h, 0, 0, true)) {
            if (N.ticks() >= until || (phase === 'handlers' && N.ticks() >= handlerDeadline)) {
                N.fclose(h);
                failed('the lock on ' + path + ' did not come within ' + wait + ' ms: another node held it');
                return -1;
            }
            if (phase === 'door' && !N.online()) {
                N.fclose(h);
                carrierLost();
            }
            N.sleep(2);
        }
        return h;
    }

    function releaseLock(h) {
        N.flock(h, 0, 0, false);
        N.fclose(h);
    }

    // The files this door is changing now, by full path. The lock of one
    // belongs to this process, so an update nested in another of the same
    // file would be granted it, and closing its lock file would drop the
    // outer lock: such a call is refused instead.
    var beingUpdated = {};

    function updating(what, path, work) {
        var key = N.fullpath(String(path));
        if (beingUpdated.hasOwnProperty(key)) throw new Error(what + ': ' + path + ' is already being updated by this door');
        beingUpdated[key] = true;
        try {
            return work();
        } finally {
            delete beingUpdated[key];
        }
    }

    // Appends one line. A write that fails part-way (a full disk) is cut off
    // again under the lock, so the file only ever holds whole lines.
    function appendLine(path, line) {
        var data = String(line) + '\n';
        return updating('appendLine', path, function () {
            fileTrouble = '';
            var lock = takeLock(path);
            if (lock < 0) return false;
            try {
                var h = N.fopen(path, 'a');
                if (h < 0) return failedOn('cannot open', path);
                var size = N.ftell(h);
                var ok = N.fwrite(h, data) === data.length;
                if (!ok) failedOn('cannot write', path);
                if (!ok && size >= 0 && N.fsize(h) > size) N.ftrunc(h, size);
                N.fclose(h);
                return ok;
            } finally {
                releaseLock(lock);
            }
        });
    }

    // Reads, changes and rewrites a file shared by several nodes. `change`
    // gets the current text ('' for a file that does not exist yet) and
    // returns the new text, or undefined (or null) to leave the file alone.
    // False when the lock did not come within `timeout` ms (default 10 s),
    // when the file exists but cannot be read (it is left untouched), or when
    // the new text could not be written (the old file stays whole). Throws
    // when this door is already updating the same file.
    function updateFile(path, change, timeout) {
        return updateFileAs('updateFile', path, change, timeout);
    }

    function updateFileAs(what, path, change, timeout) {
        return updating(what, path, function () {
            fileTrouble = '';
            var lock = takeLock(path, timeout);
            if (lock < 0) return false;
            try {
                var before = N.readfile(path);
                if (before === null && N.exists(path))
                    return failed(path + (N.isdir(path) ? ' is a directory' : ' cannot be read'));
                var after = change(before === null ? '' : before);
                if (after === undefined || after === null) return true;
                return writeText(path, after);
            } finally {
                releaseLock(lock);
            }
        });
    }

    // ---- the door ------------------------------------------------------

    function exit(code) {
        end(typeof code === 'number' ? code | 0 : 0, 'exit');
    }

    function atexit(fn) {
        if (typeof fn === 'function') exitHandlers.push(fn);
    }

    function setIdleTimeout(seconds) {
        idleLimit = seconds > 0 ? Math.floor(seconds * 1000) : 0;
        lastInput = N.ticks();
        idleWarned = false;
    }

    // ---- debugging print ------------------------------------------------

    // A value as a debugging line shows it: text as it is, an error with its
    // stack, objects and arrays as JSON (a loop back as "[Circular]").
    function debugText(v) {
        if (typeof v === 'string') return v;
        if (typeof v === 'function') return '[Function' + (v.name ? ' ' + v.name : '') + ']';
        // by class, not instanceof: an error made in another global environment counts too
        if (Object.prototype.toString.call(v) === '[object Error]') return errorText(v);
        if (v !== null && typeof v === 'object') {
            var within = [];  // the objects from the top down to the one being written
            try {
                var json = JSON.stringify(v, function (key, x) {
                    while (within.length > 0 && within[within.length - 1] !== this) within.pop();
                    if (x === undefined) return 'undefined';
                    if (typeof x === 'function') return '[Function]';
                    if (x !== null && typeof x === 'object') {
                        if (within.indexOf(x) >= 0) return '[Circular]';
                        within.push(x);
                    }
                    return x;
                });
                if (typeof json === 'string') return json;
            } catch (ignored) {
                // a getter or toJSON that throws: the plain text below
            }
        }
        return errorText(v);
    }

    // console.log and its kin: a line for the sysop's screen and QOVA.LOG,
    // never for the caller. The sysop's screen shows the caller's output,
    // which may be half way along a line: the debugging line starts afresh.
    function debugPrint() {
        var words = [];
        for (var k = 0; k < arguments.length; k++) words.push(debugText(arguments[k]));
        var text = toCp437(words.join(' '));
        N.local((atLineStart || debugLineEnded ? '' : '\r\n') + text.replace(/\r?\n/g, '\r\n') + '\r\n');
        debugLineEnded = true;
        N.log(scriptName() + ': ' + text);
    }
    var debugConsole = Object.freeze({
        log: debugPrint, info: debugPrint, warn: debugPrint, error: debugPrint, debug: debugPrint
    });

    // ---- library parts loaded on first use -----------------------------

    // The toolkit (editors, menus, shown files, boxes) lives in lib/<name>.js
    // beside this file, so a door that never uses a part never pays for
    // compiling it. A part is a program whose value is a function: it gets
    // `kit`, the library's own services, and returns its exports. Each part
    // is loaded once per run.
    var parts = {};

    // Small helpers every part uses.
    function repeat(c, n) {
        return n > 0 ? new Array(n + 1).join(c) : '';
    }

    function printable(key) {
        return key !== null && key.length === 1 && key >= ' ' && key !== '\x7f';
    }

    // A color option by name or number; `byDefault` when absent, -1 (the current color) when unknown.
    function colorOption(value, byDefault, max) {
        return value === undefined ? byDefault : colorIndex(value, max);
    }

    var kit = {
        N: N, user: user, session: session, texts: texts,
        send: send, rawSend: rawSend, write: write, writeln: writeln, render: render,
        ansiColor: ansiColor, ansiReset: ansiReset, gotoxy: gotoxy, cls: cls, color: color,
        getkey: getkey, readKey: readKey, guard: guard, toCp437: toCp437,
        sourceToCp437: sourceToCp437, es5Hint: es5Hint, readText: readText, writeText: writeText,
        updateFile: updateFile, updateFileAs: updateFileAs, part: part,
        takeLock: takeLock, releaseLock: releaseLock, notice: notice, onWait: onWait,
        onFinish: function (fn) { finishers.push(fn); },
        term: term, colors: function () { return [fg, bg]; }, colorIndex: colorIndex,
        colorOption: colorOption, repeat: repeat, printable: printable,
        keepKey: keepKey, lockKeys: lockKeys, typing: typing,
        // for the screen model
        takeShown: takeShown, atLineStart: function () { return atLineStart; },
        noticeShown: function (due) { noticeDue = due; },
        onShow: function (fn) { if (widgetDepth > 0) widgets.push(fn); },
        shownWidget: function () { return widgets.length > 0 ? widgets[widgets.length - 1] : null; },
        saveScreen: function (c, r, w, h) { return user.ansi ? part('qova-term').saveScreen(c, r, w, h) : null; },
        restoreScreen: function (token) { return token ? part('qova-term').restoreScreen(token) : false; }
    };
    // For the code part: the door's global environment ([thread, global],
    // set once it exists) for included files.
    kit.door = null;

    function part(name) {
        if (parts.hasOwnProperty(name)) return parts[name];
        var path = session.libDir + name + '.js';
        var text = N.readfile(path);
        if (text === null) throw new Error('cannot read the library part ' + path);
        var program = N.compile(null, sourceToCp437(text), path);
        if (typeof program !== 'function') throw program.error;
        var exports = program()(kit);
        parts[name] = exports;
        return exports;
    }

    // A door API function that lives in a part: loads the part on first call.
    function fromPart(name, fn) {
        return function () {
            var p = part(name);
            return p[fn].apply(null, arguments);
        };
    }

    function widget(name, fn) {
        return asWidget(fromPart(name, fn));
    }

    var api = {
        // session
        user: user, session: session, args: scriptArgs.slice(),
        timeLeft: function () { return Math.max(0, Math.ceil(timeLeftMs() / 1000)); },
        setIdleTimeout: setIdleTimeout,
        online: function () { return N.online(); },
        hangup: function () { N.hangup(); end(EXIT_CODES.hangup, 'hangup'); },
        exit: exit, atexit: atexit,
        texts: texts,
        setTimeWarnings: function (on) { timeWarningsOn = on !== false; },
        // output
        write: write, writeln: writeln, send: send, cls: cls, gotoxy: gotoxy, color: color, reset: reset,
        clearLine: clearLine, local: function (s) { N.local(toCp437(String(s))); },
        title: function (s) { N.title(toCp437(String(s))); },
        // input
        getkey: getkey, input: widget('qova-input', 'input'), pause: asWidget(pause), yesno: asWidget(yesno),
        flushKeys: flushKeys, editor: widget('qova-editor', 'editor'),
        detectTerminal: fromPart('qova-input', 'detectTerminal'),
        getAnswer: widget('qova-input', 'getAnswer'), menu: widget('qova-menu', 'menu'),
        // files and the rest
        readText: readText, writeText: writeText, appendLine: appendLine, updateFile: updateFile,
        fileError: fileError,
        log: function (s) { N.log(toCp437(String(s))); },
        sleep: function (ms) {
            guard();
            if (!waitHook) {
                N.sleep(ms);
            } else {
                var until = N.ticks() + (ms > 0 ? ms : 0);
                do {
                    if (phase === 'door') waitHook();
                    N.sleep(Math.max(0, Math.min(waitEvery, until - N.ticks())));
                } while (N.ticks() < until && N.online());
            }
            if (phase === 'door' && !N.online()) carrierLost();
        },
        ticks: function () { return N.ticks(); },
        cp437: toCp437,
        console: debugConsole,
        native: N
    };
    // Shown files, boxes, pipe codes as text; included files and JSON data.
    ['showFile', 'box', 'popup', 'center', 'pad', 'stripPipes', 'escapePipes', 'wrap'].forEach(function (name) {
        api[name] = fromPart('qova-screen', name);
    });
    ['include', 'require', 'readJSON', 'updateJSON'].forEach(function (name) {
        api[name] = fromPart('qova-code', name);
    });
    // What the caller's screen shows, notices, saving and restoring.
    ['screenModel', 'saveScreen', 'restoreScreen', 'redrawScreen', 'openWindow', 'notify',
     'setNoticeStyle', 'onRedraw'].forEach(function (name) {
        api[name] = fromPart('qova-term', name);
    });
    // Doors with many callers: presence and messages between nodes.
    ['nodes', 'setActivity', 'sendNode', 'broadcast', 'onMessage'].forEach(function (name) {
        api[name] = fromPart('qova-nodes', name);
    });

    // ---- loading and running -------------------------------------------

    // The error's text for the log; never throws, whatever the error object does.
    function errorText(e) {
        try {
            if (e && typeof e === 'object') {
                var stack = e.stack;
                if (typeof stack === 'string' && stack) return stack;
            }
        } catch (ignored) {
        }
        try {
            return String(e);
        } catch (ignored2) {
        }
        try {
            return Object.prototype.toString.call(e);
        } catch (ignored3) {
            return 'unknown error';
        }
    }

    function scriptName() {
        return scriptPath.slice(scriptPath.lastIndexOf('/') + 1);
    }

    // Handlers run newest first, each told why the door ends, with which code
    // and what the caller was typing (null when nothing), each with its own
    // time. One that fails is logged; the next still runs.
    var REASON_NAMES = { done: 'finished' };

    // The library's own endings (a node leaving the door's list), after the
    // door's handlers, which may still tell the other nodes goodbye.
    var finishers = [];

    function runExitHandlers(why) {
        var reason = REASON_NAMES[why.reason] || why.reason;
        phase = 'handlers';
        while (exitHandlers.length > 0) {
            var fn = exitHandlers.pop();
            handlerDeadline = N.ticks() + HANDLER_MS;
            try {
                fn(reason, why.code, why.partial);
            } catch (e) {
                if (!(e instanceof DoorEnd)) N.log('Exit handler failed in ' + scriptName() + ': ' + errorText(e));
            }
        }
        while (finishers.length > 0) {
            handlerDeadline = N.ticks() + HANDLER_MS;
            try {
                finishers.pop()();
            } catch (e2) {
                N.log('Library ending failed in ' + scriptName() + ': ' + errorText(e2));
            }
        }
        phase = 'done';
    }

    // Where and why the door failed, for the log and the sysop's screen.
    function failureText(e, compiling) {
        var text = errorText(e);
        var m = /^SyntaxError: (.*) \(line (\d+)\)/.exec(text);
        if (compiling && m) {
            var hint = es5Hint(source.split('\n')[+m[2] - 1] || '');
            if (hint) return scriptName() + ' line ' + m[2] + ': SyntaxError: ' + m[1] + hint;
        }
        return scriptName() + ': ' + text;
    }

    var pair = N.newglobal(api);
    kit.door = pair;
    // qova-test --check runs the library with no door to run: it takes the
    // kit, and compiles the door's files with the loader's own rules.
    if (info.check) return kit;
    var source = N.readfile(scriptPath);
    if (source === null) {
        N.log('Cannot read door script: ' + scriptPath);
        N.local('\r\nCannot read door script: ' + scriptPath + '\r\n');
        return 1;
    }
    source = sourceToCp437(source);
    var door = N.compile(pair[0], source, scriptPath);
    // Only a failed compile quotes the source; a door that runs does not keep it.
    if (typeof door === 'function') source = null;
    var code = 0;
    try {
        if (typeof door !== 'function') throw door;
        door.call(pair[1]);
    } catch (e) {
        if (e instanceof DoorEnd) {
            code = e.code;
        } else {
            var text = typeof door !== 'function' ? failureText(door.error, true) : failureText(e, false);
            N.log('Door error in ' + text);
            N.local('\r\n' + text + '\r\n');
            lastLine(texts.error);
            code = EXIT_CODES.error;
            var failed = new DoorEnd(code, 'error');
            if (!ending) ending = failed;
        }
    }
    if (!ending) ending = new DoorEnd(code, 'done');
    code = ending.code;
    if (ending.reason === 'carrier') N.log('Caller dropped carrier in ' + scriptName());
    else if (ending.reason === 'bbs') N.log('The BBS ended the door (' + ending.signal + ') in ' + scriptName());
    else if (ending.reason === 'idle') N.log('Idle time-out in ' + scriptName());
    else if (ending.reason === 'time') N.log('Time limit reached in ' + scriptName());
    runExitHandlers(ending);
    if (colorUsed && N.online()) N.cwrite('\x1b[0m');
    return code;
})(__n, __qova_info, __qova_script, __qova_args);
