// qova library part: what the caller's screen shows. The library keeps what
// it sent since the screen was last cleared (lib/qova.js); this part reads
// that as the caller's ANSI terminal does, into the character and colors of
// every cell and the cursor, and only when something asks. On that model
// rest notices that leave the screen as it was, saving and restoring parts
// of the screen, pop-up windows and redrawing a garbled screen. Loaded on
// first use; its value is a function that gets the library's services and
// returns its exports.
(function (kit) {
    'use strict';
    var user = kit.user, repeat = kit.repeat;

    // ---- the cells ---------------------------------------------------------

    // A cell's colors and look as one character code: the foreground in
    // ANSI order (8-15 the bright ones) in bits 0-3, the background in bits
    // 4-7, then bold, underline, blink and reverse. Light grey on black is 7.
    var BOLD = 256, UNDERLINE = 512, BLINK = 1024, REVERSE = 2048;
    var PLAIN = 7;
    var ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7];

    // The screen: one string of characters and one of looks per row.
    var R = 0, C = 0;
    var chars = [], looks = [];
    var row = 0, col = 0;
    // The last column was written: the next character wraps first. Only a
    // move of the cursor ends the wait, as in xterm.
    var pending = false;
    var pen = PLAIN;
    var top = 0, bottom = 0;        // the scrolling region, rows inclusive
    var autowrap = true;
    var savedDec = null, savedSco = null;
    // Whether the cells and the cursor are as the caller sees them: not
    // before the first clear screen, nor after output the library did not keep.
    var cellsKnown = false, cursorKnown = false;
    // Counts that tell a region saved earlier whether it is still in place.
    var clears = 0, scrolls = 0;
    var carry = '';                 // the start of an escape sequence cut by a send
    var lineTail = '';              // what was sent since the last line end
    var LINE_TAIL_MAX = 1024;

    var blankRow = '';
    var penRows = {};               // a whole row of one look, by look
    var runCache = {};              // n cells of one look, by look * 1024 + n
    // Text written on one row one piece after another is gathered and put
    // into the row at once; everything else that reads or changes cells
    // calls flush() first.
    var heldRow = -1, heldCol = 0, heldEnd = 0, heldChars = [], heldLooks = [];

    function lookRow(look) {
        var r = penRows[look];
        if (r === undefined) r = penRows[look] = repeat(String.fromCharCode(look), C);
        return r;
    }

    function size() {
        return {
            rows: kit.term.rows > 1 ? Math.floor(kit.term.rows) : 24,
            cols: kit.term.cols > 1 ? Math.floor(kit.term.cols) : 80
        };
    }

    // A new size makes everything read before it doubtful.
    function resize(rows, cols) {
        heldRow = -1;
        heldChars = [];
        heldLooks = [];
        R = rows;
        C = cols;
        blankRow = repeat(' ', C);
        penRows = {};
        runCache = {};
        chars = [];
        looks = [];
        for (var r = 0; r < R; r++) {
            chars.push(blankRow);
            looks.push(lookRow(PLAIN));
        }
        row = Math.min(row, R - 1);
        col = Math.min(col, C - 1);
        top = 0;
        bottom = R - 1;
        pending = false;
        cellsKnown = false;
        cursorKnown = false;
    }

    function lookRun(look, n) {
        var key = look * 1024 + n;
        var r = runCache[key];
        if (r === undefined) r = runCache[key] = lookRow(look).slice(0, n);
        return r;
    }

    function setCells(r, c, text, lks) {
        var n = text.length;
        if (n === C) {
            chars[r] = text;
            looks[r] = lks;
            return;
        }
        var line = chars[r];
        chars[r] = line.slice(0, c) + text + line.slice(c + n);
        line = looks[r];
        looks[r] = line.slice(0, c) + lks + line.slice(c + n);
    }

    function hold(text) {
        var n = text.length;
        if (heldRow !== row || heldEnd !== col) {
            flush();
            heldRow = row;
            heldCol = col;
            heldEnd = col;
        }
        heldChars.push(text);
        heldLooks.push(lookRun(pen, n));
        heldEnd += n;
    }

    function flush() {
        if (heldRow < 0) return;
        setCells(heldRow, heldCol, heldChars.join(''), heldLooks.join(''));
        heldRow = -1;
        heldChars = [];
        heldLooks = [];
    }

    function erase(r, from, to) {
        flush();
        if (to > from) setCells(r, from, blankRow.slice(0, to - from), lookRun(pen, to - from));
    }

    // Rows t to b move up n rows; blank rows in the pen come in below.
    function scrollUp(t, b, n) {
        flush();
        if (b < t) return;
        n = Math.min(n, b - t + 1);
        for (var r = t; r <= b; r++) {
            if (r + n <= b) {
                chars[r] = chars[r + n];
                looks[r] = looks[r + n];
            } else {
                chars[r] = blankRow;
                looks[r] = lookRow(pen);
            }
        }
        if (t === 0 && b === R - 1) scrolls += n;
    }

    function scrollDown(t, b, n) {
        flush();
        if (b < t) return;
        n = Math.min(n, b - t + 1);
        for (var r = b; r >= t; r--) {
            if (r - n >= t) {
                chars[r] = chars[r - n];
                looks[r] = looks[r - n];
            } else {
                chars[r] = blankRow;
                looks[r] = lookRow(pen);
            }
        }
    }

    function lineFeed() {
        if (row === bottom) scrollUp(top, bottom, 1);
        else if (row < R - 1) row++;
    }

    // Printable text at the cursor, wrapping at the last column.
    function put(s) {
        if (!cursorKnown) cellsKnown = false;
        var i = 0, n = s.length;
        if (!pending && col + n < C) {
            hold(s);  // the usual case: the text fits on the row
            col += n;
            return;
        }
        while (i < n) {
            if (pending) {
                pending = false;
                lineFeed();
                col = 0;
            }
            var k = Math.min(C - col, n - i);
            hold(k === n ? s : s.substr(i, k));
            i += k;
            if (col + k < C) {
                col += k;
            } else {
                col = C - 1;
                if (autowrap) {
                    pending = true;
                } else if (i < n) {
                    flush();
                    setCells(row, col, s.charAt(n - 1), lookRun(pen, 1));  // the rest overwrites the last column
                    i = n;
                }
            }
        }
    }

    function control(c) {
        var r0 = row, c0 = col;
        if (c === '\n' || c === '\x0b' || c === '\x0c') lineFeed();
        else if (c === '\r') col = 0;
        else if (c === '\b') { if (col > 0) col--; }
        else if (c === '\t') { while (col < C - 1) { col++; if (col % 8 === 0) break; } }
        else return;
        if (row !== r0 || col !== c0) pending = false;
    }

    // The look an SGR that starts with a reset gives, by its whole sequence
    // ("[0;1;33m"): the library's own colors are such, and come again and
    // again.
    var sgrSeen = {};

    function sgrAbsolute(params) {
        return params === '' || params === '0' || params.slice(0, 2) === '0;';
    }

    function sgr(params) {
        var p = params === '' ? [''] : params.split(';');
        for (var i = 0; i < p.length; i++) {
            var v = p[i] === '' ? 0 : parseInt(p[i], 10);
            if (v === 0) pen = PLAIN;
            else if (v === 1) pen |= BOLD;
            else if (v === 22) pen &= ~BOLD;
            else if (v === 4 || v === 21) pen |= UNDERLINE;
            else if (v === 24) pen &= ~UNDERLINE;
            else if (v === 5) pen |= BLINK;
            else if (v === 25) pen &= ~BLINK;
            else if (v === 7) pen |= REVERSE;
            else if (v === 27) pen &= ~REVERSE;
            else if (v >= 30 && v <= 37) pen = (pen & ~15) | (v - 30);
            else if (v >= 90 && v <= 97) pen = (pen & ~15) | (v - 82);
            else if (v === 39) pen = (pen & ~15) | 7;
            else if (v >= 40 && v <= 47) pen = (pen & ~240) | ((v - 40) << 4);
            else if (v >= 100 && v <= 107) pen = (pen & ~240) | ((v - 92) << 4);
            else if (v === 49) pen &= ~240;
            else if (v === 38 || v === 48) {
                // 256 colors and true color: the first 16 are ours, the rest the default
                var mode = parseInt(p[i + 1], 10), index = parseInt(p[i + 2], 10);
                var c = mode === 5 && index >= 0 && index < 16 ? index : v === 38 ? 7 : 0;
                pen = v === 38 ? (pen & ~15) | c : (pen & ~240) | (c << 4);
                i += mode === 5 ? 2 : mode === 2 ? 4 : 0;
            }
        }
    }

    function csi(params, final) {
        var lead = params.charAt(0);
        if (lead === '?') {
            if (params === '?7' && (final === 'h' || final === 'l')) autowrap = final === 'h';
            return;
        }
        if (lead === '<' || lead === '=' || lead === '>') return;
        var p = params.split(';');
        var n = parseInt(p[0], 10) || 0;            // a count or a line number; 0 when missing
        var count = n > 0 ? n : 1;
        var r0 = row, c0 = col;
        var moved = true;
        switch (final) {
        case 'A': row -= count; break;
        case 'B': case 'e': row += count; break;
        case 'C': case 'a': col += count; break;
        case 'D': col -= count; break;
        case 'E': row += count; col = 0; break;
        case 'F': row -= count; col = 0; break;
        case 'G': case '`': col = count - 1; break;
        case 'd': row = count - 1; break;
        case 'H': case 'f':
            row = count - 1;
            col = (parseInt(p[1], 10) || 1) - 1;
            cursorKnown = true;
            break;
        case 's': savedSco = { row: row, col: col, known: cursorKnown }; moved = false; break;
        case 'u':
            if (savedSco) {
                row = savedSco.row;
                col = savedSco.col;
                cursorKnown = savedSco.known;
            }
            break;
        case 'r':
            var t = count - 1, b = (parseInt(p[1], 10) || R) - 1;
            top = Math.max(0, Math.min(t, R - 1));
            bottom = Math.max(0, Math.min(b, R - 1));
            if (bottom <= top) {
                top = 0;
                bottom = R - 1;
            }
            row = 0;
            col = 0;
            break;
        default:
            moved = false;
            editing(final, n, count);
        }
        row = Math.max(0, Math.min(R - 1, row));
        col = Math.max(0, Math.min(C - 1, col));
        if (moved || row !== r0 || col !== c0) pending = false;
    }

    // The sequences that change cells and leave the cursor where it is.
    function editing(final, n, count) {
        if (final === 'J' && n === 2) {
            for (var r = 0; r < R; r++) erase(r, 0, C);
            cellsKnown = true;
            clears++;
            return;
        }
        if ('JK@PXLMST'.indexOf(final) < 0) return;
        flush();
        if (!cursorKnown) cellsKnown = false;
        var k;
        switch (final) {
        case 'J':
            if (n === 0) {
                erase(row, col, C);
                for (k = row + 1; k < R; k++) erase(k, 0, C);
            } else if (n === 1) {
                for (k = 0; k < row; k++) erase(k, 0, C);
                erase(row, 0, col + 1);
            }
            break;
        case 'K':
            if (n === 0) erase(row, col, C);
            else if (n === 1) erase(row, 0, col + 1);
            else if (n === 2) erase(row, 0, C);
            break;
        case '@':
            k = Math.min(count, C - col);
            chars[row] = (chars[row].slice(0, col) + blankRow.slice(0, k) + chars[row].slice(col)).slice(0, C);
            looks[row] = (looks[row].slice(0, col) + lookRow(pen).slice(0, k) + looks[row].slice(col)).slice(0, C);
            break;
        case 'P':
            k = Math.min(count, C - col);
            chars[row] = chars[row].slice(0, col) + chars[row].slice(col + k) + blankRow.slice(0, k);
            looks[row] = looks[row].slice(0, col) + looks[row].slice(col + k) + lookRow(pen).slice(0, k);
            break;
        case 'X': erase(row, col, Math.min(C, col + count)); break;
        case 'L': scrollDown(row, bottom, count); break;
        case 'M': scrollUp(row, bottom, count); break;
        case 'S': scrollUp(top, bottom, count); break;
        case 'T': scrollDown(top, bottom, count); break;
        }
    }

    function esc(seq) {
        var c = seq.charAt(seq.length - 1);
        if (seq.length !== 2) return;  // character sets and the like
        var r0 = row, c0 = col;
        if (c === '7') {
            savedDec = { row: row, col: col, pen: pen, known: cursorKnown };
        } else if (c === '8') {
            var s = savedDec || { row: 0, col: 0, pen: PLAIN, known: cursorKnown };
            row = s.row;
            col = s.col;
            pen = s.pen;
            cursorKnown = s.known;
        } else if (c === 'c') {
            flush();
            pen = PLAIN;
            autowrap = true;
            resize(R, C);
            row = 0;
            col = 0;
            cellsKnown = true;
            cursorKnown = true;
            clears++;
        } else if (c === 'D') {
            lineFeed();
        } else if (c === 'E') {
            lineFeed();
            col = 0;
        } else if (c === 'M') {
            if (row === top) scrollDown(top, bottom, 1);
            else if (row > 0) row--;
        } else {
            return;
        }
        if (row !== r0 || col !== c0 || c === '8') pending = false;
    }

    // The caller's bytes are cut at each Escape (a native split is many
    // times faster than matching the whole text here); each piece starts
    // with the sequence, matched where it stands, and the rest is text.
    var CSI = /^\[([\x30-\x3f]*)([\x20-\x2f]*)([\x40-\x7e])/;
    var ESC = /^[\x20-\x2f]*[\x30-\x7e]/;
    var STRINGS = 'PX]^_';          // a window title and the like, to BEL or ST
    var CONTROL = /[\x00-\x1a\x1c-\x1f\x7f]/;
    var CONTROLS = /[\x00-\x1a\x1c-\x1f\x7f]/g;
    // What a send may have cut off: the start of a sequence.
    var UNFINISHED = /\x1b(?:\[[\x30-\x3f]*[\x20-\x2f]*|[PX\]\^_][^\x07\x1b]*\x1b?|[\x20-\x2f]*)$/;
    var CARRY_MAX = 256;
    var inString = false;

    function text(s) {
        if (s === '') return;
        if (!CONTROL.test(s)) {
            put(s);
            return;
        }
        CONTROLS.lastIndex = 0;
        var at = 0, m;
        while ((m = CONTROLS.exec(s)) !== null) {
            if (m.index > at) put(s.slice(at, m.index));
            control(m[0]);
            at = m.index + 1;
        }
        if (at < s.length) put(s.slice(at));
    }

    function read(all) {
        var tail = all.length > CARRY_MAX ? all.slice(-CARRY_MAX) : all;
        var cut = UNFINISHED.exec(tail);
        carry = cut ? tail.slice(cut.index) : '';
        if (carry !== '') all = all.slice(0, all.length - carry.length);
        var parts = all.split('\x1b');
        // a string from an earlier send runs on to BEL, or to the next Escape
        var afterString = false;
        if (inString) {
            var bel = parts[0].indexOf('\x07');
            inString = bel < 0 && parts.length === 1;
            afterString = bel < 0 && parts.length > 1;
            parts[0] = bel < 0 ? '' : parts[0].slice(bel + 1);
        }
        text(parts[0]);
        for (var i = 1; i < parts.length; i++) {
            var p = parts[i], c = p.charAt(0), m;
            if (afterString) {
                // the Escape that ended a string, with "\\" (ST) or another sequence
                afterString = false;
                if (c === '\\') {
                    text(p.slice(1));
                    continue;
                }
            }
            // colors seen before need no match
            var e = p.indexOf('m');
            if (e > 0 && e < 40) {
                var look = sgrSeen[p.slice(0, e + 1)];
                if (look !== undefined) {
                    pen = look;
                    text(p.slice(e + 1));
                    continue;
                }
            }
            if (c === '[' && (m = CSI.exec(p)) !== null) {
                if (m[3] === 'm' && m[2] === '' && sgrAbsolute(m[1])) {
                    sgr(m[1]);
                    sgrSeen[m[0]] = pen;
                    text(p.slice(m[0].length));
                    continue;
                }
                if (m[2] === '') {
                    if (m[3] === 'm') sgr(m[1]);
                    else csi(m[1], m[3]);
                }
                text(p.slice(m[0].length));
            } else if (c !== '' && STRINGS.indexOf(c) >= 0) {
                var end = p.indexOf('\x07');
                if (end >= 0) text(p.slice(end + 1));
                else if (i + 1 < parts.length) afterString = true;
                else inString = true;
            } else if ((m = ESC.exec(p)) !== null) {
                esc('\x1b' + m[0]);
                text(p.slice(m[0].length));
            } else {
                text(p);  // an Escape that starts nothing is dropped
            }
        }
        flush();
        var last = Math.max(all.lastIndexOf('\n'), all.lastIndexOf('\x0c'));
        lineTail = last >= 0 ? all.slice(last + 1) : lineTail + all;
        if (lineTail.length > LINE_TAIL_MAX) lineTail = lineTail.slice(-LINE_TAIL_MAX);
    }

    // Reads what was sent (CP437 bytes) since the last time. A cut in what
    // the library kept (too much output, the door's start) leaves the screen
    // unknown until the next clear screen.
    // A finalizer that writes while the model reads leaves its output for
    // the next time, so the two never interleave.
    var reading = false;

    function catchUp() {
        if (reading) return;
        reading = true;
        try {
            readShown();
        } finally {
            reading = false;
        }
    }

    function readShown() {
        var s = size();
        var got = kit.takeShown();
        if (s.rows !== R || s.cols !== C) resize(s.rows, s.cols);
        if (got.cut) {
            cellsKnown = false;
            cursorKnown = false;
            carry = '';
            lineTail = '';
        }
        if (carry !== '' || got.text !== '') read(carry + got.text);
    }

    function known() {
        return cellsKnown && cursorKnown;
    }

    // ---- what the door can read --------------------------------------------

    function cellView(ch, look) {
        var fg = ANSI_TO_PC[look & 7] + (look & 8), bg = ANSI_TO_PC[(look >> 4) & 7] + ((look >> 4) & 8);
        var bold = (look & BOLD) !== 0, reverse = (look & REVERSE) !== 0;
        if (bold && fg < 8) fg += 8;
        if (reverse) {
            var f = fg;
            fg = bg;
            bg = f;
        }
        return {
            char: ch, fg: fg, bg: bg, bold: bold, blink: (look & BLINK) !== 0,
            underline: (look & UNDERLINE) !== 0, reverse: reverse
        };
    }

    // The screen as the library knows it, or null when it does not (no ANSI,
    // no clear screen yet, or more output than it keeps). Rows and columns
    // count from 1.
    function screenModel() {
        if (!user.ansi) return null;
        catchUp();
        if (!known()) return null;
        var ch = chars.slice(), lk = looks.slice(), rows = R, cols = C;
        return {
            rows: rows, cols: cols,
            cursor: { col: col + 1, row: row + 1 },
            color: cellView(' ', pen),
            text: function (r) {
                return r >= 1 && r <= rows ? ch[r - 1].replace(/ +$/, '') : '';
            },
            cell: function (c, r) {
                if (!(r >= 1 && r <= rows && c >= 1 && c <= cols)) return null;
                return cellView(ch[r - 1].charAt(c - 1), lk[r - 1].charCodeAt(c - 1));
            }
        };
    }

    // ---- drawing cells -----------------------------------------------------

    function sgrOf(look) {
        var s = '\x1b[0';
        if (look & BOLD) s += ';1';
        if (look & UNDERLINE) s += ';4';
        if (look & BLINK) s += ';5';
        if (look & REVERSE) s += ';7';
        var f = look & 15, b = (look >> 4) & 15;
        return s + ';' + (f < 8 ? 30 + f : 82 + f) + ';' + (b < 8 ? 40 + b : 92 + b) + 'm';
    }

    function goTo(r, c) {
        return '\x1b[' + (r + 1) + ';' + (c + 1) + 'H';
    }

    // Output that makes columns c0 to c1 (inclusive) of row r show `want`
    // ({ chars, looks }, whole rows). The bottom right cell is written one
    // to the left and pushed into place, so that terminals that wrap at once
    // do not scroll.
    function paintRun(r, c0, c1, want, state) {
        var ch = want.chars[r], lk = want.looks[r];
        var corner = r === R - 1 && c1 === C - 1 && C > 1;
        var out = '';
        if (corner) {
            out += goTo(r, C - 2) + look(lk.charCodeAt(C - 1), state) + ch.charAt(C - 1) + '\x1b[D\x1b[@';
            out += look(lk.charCodeAt(C - 2), state) + ch.charAt(C - 2);
            if (c0 >= C - 2) return out;
            c1 = C - 3;
        }
        out += goTo(r, c0);
        for (var c = c0; c <= c1; c++) out += look(lk.charCodeAt(c), state) + ch.charAt(c);
        return out;
    }

    function look(l, state) {
        if (state.look === l) return '';
        state.look = l;
        return sgrOf(l);
    }

    // Output for the cells of rows r0 to r1 and columns c0 to c1 that differ
    // between `now` and `want` (every cell when `now` is null).
    function paint(now, want, r0, r1, c0, c1, state) {
        var out = '';
        function differs(r, c) {
            return !now || now.chars[r].charAt(c) !== want.chars[r].charAt(c) ||
                   now.looks[r].charCodeAt(c) !== want.looks[r].charCodeAt(c);
        }
        for (var r = r0; r <= r1; r++) {
            if (now && now.chars[r] === want.chars[r] && now.looks[r] === want.looks[r]) continue;
            var c = c0;
            while (c <= c1) {
                if (!differs(r, c)) {
                    c++;
                    continue;
                }
                // a few equal cells between two changes cost less drawn than skipped
                var end = c;
                for (var k = c + 1; k <= c1 && k - end <= 6; k++) if (differs(r, k)) end = k;
                out += paintRun(r, c, end, want, state);
                c = end + 1;
            }
        }
        return out;
    }

    // The cursor to (r, c), waiting at the edge when it was, in `look`.
    function cursorTo(r, c, wait, lk, want, state) {
        var out;
        if (wait) {
            // writing the last cell again leaves the cursor waiting there
            out = goTo(r, c) + look(want.looks[r].charCodeAt(c), state) + want.chars[r].charAt(c);
        } else {
            out = goTo(r, c);
        }
        return out + (state.look === lk ? '' : sgrOf(lk));
    }

    function current() {
        return { chars: chars.slice(), looks: looks.slice() };
    }

    // ---- saving and restoring ----------------------------------------------

    function clip(v, lo, hi, fallback) {
        v = typeof v === 'number' && isFinite(v) ? Math.floor(v) : fallback;
        return Math.max(lo, Math.min(hi, v));
    }

    // What is on the screen now, in the rectangle given (1-based, clipped
    // to the screen; the whole screen when omitted), with the cursor and
    // the colors. null when the library does not know the screen.
    function saveScreen(c, r, width, height) {
        if (!user.ansi) return null;
        catchUp();
        if (!known()) return null;
        var c0 = clip(c, 1, C, 1) - 1, r0 = clip(r, 1, R, 1) - 1;
        var c1 = width === undefined ? C - 1 : clip(c0 + width - 1, c0, C - 1, C - 1);
        var r1 = height === undefined ? R - 1 : clip(r0 + height - 1, r0, R - 1, R - 1);
        return {
            rows: R, cols: C, r0: r0, r1: r1, c0: c0, c1: c1,
            cells: underNotice(), row: row, col: col, pending: pending, pen: pen
        };
    }

    // Puts back the cells saved in `token` that have changed since, then
    // the cursor and colors as they were. False when there is nothing to
    // put back (no token, another screen size).
    function restoreScreen(token) {
        if (!token || typeof token !== 'object' || !token.cells || !user.ansi) return false;
        catchUp();
        if (token.rows !== R || token.cols !== C) return false;
        var state = { look: -1 };
        var want = current();
        for (var r = token.r0; r <= token.r1; r++) {
            want.chars[r] = chars[r].slice(0, token.c0) + token.cells.chars[r].slice(token.c0, token.c1 + 1) + chars[r].slice(token.c1 + 1);
            want.looks[r] = looks[r].slice(0, token.c0) + token.cells.looks[r].slice(token.c0, token.c1 + 1) + looks[r].slice(token.c1 + 1);
        }
        var out = paint(cellsKnown ? current() : null, want, token.r0, token.r1, token.c0, token.c1, state);
        out += cursorTo(token.row, token.col, token.pending, token.pen, want, state);
        kit.rawSend(out);
        return true;
    }

    // The whole screen drawn again from the model, for a terminal that lost
    // it; false when the library does not know the screen.
    // Every cell is drawn, blanks too, rather than clearing the screen
    // first: a notice on the screen stays, to be taken back as usual.
    function redrawScreen() {
        if (!user.ansi) return false;
        catchUp();
        if (!known()) return false;
        var want = current();
        var state = { look: -1 };
        var out = paint(null, want, 0, R - 1, 0, C - 1, state);
        out += cursorTo(row, col, pending, pen, want, state);
        kit.rawSend(out);
        return true;
    }

    // A box the door draws over the screen, put back as it was by close().
    function openWindow(c, r, width, height, opts) {
        var under = saveScreen(c, r, width, height);
        kit.part('qova-screen').box(c, r, width, height, opts);
        var open = true;
        return {
            col: c, row: r, width: width, height: height,
            close: function () {
                if (!open) return false;
                open = false;
                return restoreScreen(under);
            }
        };
    }

    // ---- notices -----------------------------------------------------------

    var style = { where: 'bottom', color: 15, background: 1, seconds: 10 };
    var redrawFn = null;
    var up = null;                  // the notice on the screen, to take back

    function setNoticeStyle(opts) {
        opts = opts || {};
        if (opts.where === 'bottom' || opts.where === 'top' || opts.where === 'popup') style.where = opts.where;
        if (kit.colorIndex(opts.color, 15) >= 0) style.color = kit.colorIndex(opts.color, 15);
        if (kit.colorIndex(opts.background, 7) >= 0) style.background = kit.colorIndex(opts.background, 7);
        if (typeof opts.seconds === 'number' && opts.seconds >= 0) style.seconds = opts.seconds;
    }

    function onRedraw(fn) {
        redrawFn = typeof fn === 'function' ? fn : null;
    }

    function lookOf(fg, bg) {
        var a = ANSI_TO_PC[fg & 7] | (ANSI_TO_PC[bg & 7] << 4);
        return fg > 7 ? a | BOLD : a;
    }

    // A text with pipe codes as cells, split into lines of at most `width`
    // at blanks (a word longer than a line is cut).
    function noticeLines(text, width, fg, bg) {
        var out = [], ch = '', lk = '', space = -1;
        var pieces = String(text).match(/\|\||\|(?:[01][0-9]|2[0-3])|\r?\n|[\s\S]/g) || [];
        function flush(at) {
            out.push({ chars: ch.slice(0, at), looks: lk.slice(0, at) });
            var rest = at < ch.length && ch.charAt(at) === ' ' ? at + 1 : at;
            ch = ch.slice(rest);
            lk = lk.slice(rest);
            space = ch.lastIndexOf(' ');
        }
        for (var k = 0; k < pieces.length; k++) {
            var p = pieces[k];
            if (p.length === 3) {
                var n = +p.slice(1);
                if (n <= 15) fg = n;
                else bg = n - 16;
                continue;
            }
            if (p === '\n' || p === '\r\n') {
                flush(ch.length);
                continue;
            }
            var c = p === '||' ? '|' : kit.toCp437(p);
            if (c < ' ') c = ' ';
            if (ch.length === width) {
                if (c === ' ') {
                    flush(width);
                    continue;
                }
                flush(space > 0 ? space : width);
            }
            if (c === ' ') space = ch.length;
            ch += c;
            lk += String.fromCharCode(lookOf(fg, bg));
        }
        if (ch !== '' || out.length === 0) flush(ch.length);
        return out;
    }

    // The notice's cells over `want`; the rows and columns it covers.
    function layNotice(lines, where, fg, bg, want) {
        var fill = String.fromCharCode(lookOf(fg, bg));
        var k, r, n = Math.min(lines.length, where === 'popup' ? R - 2 : R);
        if (where === 'popup') {
            var inner = 0;
            for (k = 0; k < n; k++) inner = Math.max(inner, lines[k].chars.length);
            var w = Math.min(C, inner + 4), h = n + 2;
            var c0 = Math.floor((C - w) / 2), r0 = Math.floor((R - h) / 2);
            var edge = repeat(fill, w);
            var across = repeat('\xcd', w - 2);
            for (k = 0; k < h; k++) {
                r = r0 + k;
                var line = k === 0 ? '\xc9' + across + '\xbb' : k === h - 1 ? '\xc8' + across + '\xbc' : null;
                var lk = edge;
                if (line === null) {
                    var body = lines[k - 1];
                    var pad = repeat(' ', w - 4 - body.chars.length);
                    line = ('\xba ' + body.chars + pad + ' \xba').slice(0, w);
                    lk = (fill + fill + body.looks + repeat(fill, pad.length) + fill + fill).slice(0, w);
                }
                want.chars[r] = want.chars[r].slice(0, c0) + line + want.chars[r].slice(c0 + w);
                want.looks[r] = want.looks[r].slice(0, c0) + lk + want.looks[r].slice(c0 + w);
            }
            return { r0: r0, r1: r0 + h - 1, c0: c0, c1: c0 + w - 1 };
        }
        var first = where === 'top' ? 0 : R - n;
        for (k = 0; k < n; k++) {
            want.chars[first + k] = (' ' + lines[k].chars + blankRow).slice(0, C);
            want.looks[first + k] = (fill + lines[k].looks + repeat(fill, C)).slice(0, C);
        }
        return { r0: first, r1: first + n - 1, c0: 0, c1: C - 1 };
    }

    // Shows a notice and arranges for it to be taken back: on the next key,
    // or after `seconds` (0: only on a key). `final`: the door is ending, so
    // it stays. Without ANSI it goes on a line of its own, and the line the
    // caller was on is shown again after it.
    var busy = false;               // a notice is being drawn or taken back

    function notice(text, opts) {
        if (busy) return;  // asked for by a finalizer meanwhile: dropped
        busy = true;
        try {
            show(text, opts);
        } finally {
            busy = false;
        }
    }

    function show(text, opts) {
        if (text === null || text === undefined || text === '' || !kit.N.online()) return;
        opts = opts || {};
        if (up) takeBack();
        var fg = kit.colorIndex(opts.color, 15), bg = kit.colorIndex(opts.background, 7);
        if (fg < 0) fg = style.color;
        if (bg < 0) bg = style.background;
        var where = opts.where === 'bottom' || opts.where === 'top' || opts.where === 'popup' ? opts.where : style.where;
        var seconds = typeof opts.seconds === 'number' && opts.seconds >= 0 ? opts.seconds : style.seconds;
        var bell = opts.bell ? '\x07' : '';
        catchUp();
        if (!user.ansi) {
            var again = kit.atLineStart() ? '' : lineTail;
            kit.rawSend((kit.atLineStart() ? '' : '\r\n') + bell + kit.render(text) + '\r\n' + again);
            return;
        }
        var lines = noticeLines(text, where === 'popup' ? Math.max(1, C - 6) : C - 2, fg, bg);
        if (!known()) {
            blindNotice(lines, fg, bg, bell, opts.final, seconds);
            return;
        }
        var before = current();
        var want = current();
        var area = layNotice(lines, where, fg, bg, want);
        var state = { look: -1 };
        var out = bell + paint(null, want, area.r0, area.r1, area.c0, area.c1, state) +
                  cursorTo(row, col, pending, pen, want, state);
        kit.rawSend(out);
        if (opts.final) return;
        up = { before: before, after: want, area: area, clears: clears, scrolls: scrolls, blind: false };
        shown(seconds);
    }

    function shown(seconds) {
        kit.noticeShown(seconds > 0 ? kit.N.ticks() + seconds * 1000 : Infinity);
    }

    // A screen the library does not know: the notice on the bottom rows,
    // the cursor kept by the terminal; taking it back blanks those rows.
    function blindNotice(lines, fg, bg, bell, final, seconds) {
        var want = current();
        var area = layNotice(lines, 'bottom', fg, bg, want);
        var state = { look: -1 };
        var out = bell + '\x1b7';
        for (var r = area.r0; r <= area.r1; r++) out += paintRun(r, 0, C - 2, want, state);
        kit.rawSend(out + '\x1b8');
        if (final) return;
        up = { blind: true, r0: area.r0, r1: area.r1 };
        shown(seconds);
    }

    // Takes the notice back: the cells it covered that still show it get
    // what was under it (following a scroll), the cursor and colors stay
    // as they are now; or the door's own redraw, with the widget in
    // progress shown again.
    function takeBack() {
        var u = up;
        up = null;
        kit.noticeShown(-1);
        if (!u || !kit.N.online()) return;
        var was = busy;
        busy = true;
        try {
            putBack(u);
        } finally {
            busy = was;
        }
    }

    function putBack(u) {
        if (redrawFn) {
            doorRedraw();
            return;
        }
        if (u.blind) {
            var out = '\x1b7\x1b[0m';
            for (var r = u.r0; r <= u.r1; r++) out += goTo(r, 0) + '\x1b[2K';
            kit.rawSend(out + '\x1b8');
            return;
        }
        catchUp();
        if (!known() || clears !== u.clears) return;
        var a = u.area, shift = scrolls - u.scrolls;
        var want = underNotice(u);
        var state = { look: -1 };
        var draw = paint(current(), want, Math.max(0, a.r0 - shift), Math.min(R - 1, a.r1 - shift), a.c0, a.c1, state);
        if (draw !== '') kit.rawSend(draw + cursorTo(row, col, pending, pen, want, state));
    }

    // The cells as they are (read already), but where they still show the
    // notice `u` (the one up when omitted), what was under it, following
    // the rows the screen scrolled since.
    function underNotice(u) {
        if (u === undefined) u = up;
        var want = current();
        if (!u || u.blind || clears !== u.clears) return want;
        var shift = scrolls - u.scrolls, a = u.area;
        for (var k = a.r0; k <= a.r1; k++) {
            var at = k - shift;
            if (at < 0 || at >= R) continue;
            var ch = want.chars[at], lk = want.looks[at];
            for (var c = a.c0; c <= a.c1; c++) {
                if (ch.charAt(c) === u.after.chars[k].charAt(c) && lk.charCodeAt(c) === u.after.looks[k].charCodeAt(c)) {
                    ch = ch.slice(0, c) + u.before.chars[k].charAt(c) + ch.slice(c + 1);
                    lk = lk.slice(0, c) + u.before.looks[k].charAt(c) + lk.slice(c + 1);
                }
            }
            want.chars[at] = ch;
            want.looks[at] = lk;
        }
        return want;
    }

    // The door draws from plain colors, whatever the widget was using.
    function doorRedraw() {
        catchUp();
        var at = known() ? { col: col + 1, row: row + 1 } : null;
        kit.rawSend(kit.ansiReset());
        redrawFn();
        showAgain(at);
    }

    function showAgain(at) {
        var hook = kit.shownWidget();
        if (hook) hook(at);
    }

    // Ctrl-R in the kit's widgets: the door's own redraw, else the screen
    // from the model, else the widget draws itself again; without ANSI the
    // line the caller is on comes again on a new line.
    function redrawKey() {
        catchUp();
        if (!user.ansi) {
            kit.rawSend('\r\n' + lineTail);
            return;
        }
        if (redrawFn) doorRedraw();
        else if (!redrawScreen()) showAgain(null);
    }

    function notify(text, opts) {
        kit.guard();
        notice(text, opts);
    }

    return {
        screenModel: screenModel, saveScreen: saveScreen, restoreScreen: restoreScreen,
        redrawScreen: redrawScreen, openWindow: openWindow, notify: notify, notice: notice,
        setNoticeStyle: setNoticeStyle, onRedraw: onRedraw, takeBack: takeBack,
        redrawKey: redrawKey, catchUp: catchUp
    };
})
