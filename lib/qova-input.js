// qova runtime library, input part: the field editor, the message editor,
// hot keys, menus and terminal detection. Loaded on first use; its value is
// a function that gets the library's services and returns its exports.
(function (kit) {
    'use strict';

    var user = kit.user, send = kit.send, getkey = kit.getkey;

    function repeat(c, n) {
        return n > 0 ? new Array(n + 1).join(c) : '';
    }

    function left(n) {
        return n > 0 ? '\x1b[' + n + 'D' : '';
    }

    function printable(key) {
        return key !== null && key.length === 1 && key >= ' ' && key !== '\x7f';
    }

    // A colour option by name or number; `byDefault` when absent, -1 (the current colour) when unknown.
    function colourOption(value, byDefault, max) {
        return value === undefined ? byDefault : kit.colorIndex(value, max);
    }

    // ---- the field editor -------------------------------------------

    var FORM_KEYS = { ENTER: 1, ESC: 1, UP: 1, DOWN: 1, TAB: 1, BACKTAB: 1 };
    var DATE = /^(0[1-9]|1[0-2])\/(0[1-9]|[12][0-9]|3[01])\/[0-9]{4}$/;

    // Which typed characters a field takes, and what they become.
    function fieldFilter(opts) {
        var allowed = opts.allowed;
        var fmt = opts.format;
        return function (c) {
            if (fmt === 'upper') c = c.toUpperCase();
            if (fmt === 'digits' && !/[0-9]/.test(c)) return '';
            if (fmt === 'date' && !/[0-9\/]/.test(c)) return '';
            if (allowed instanceof RegExp && !allowed.test(c)) return '';
            if (typeof allowed === 'string' && allowed.indexOf(c) < 0) return '';
            return c;
        };
    }

    // A line typed by the caller. With ANSI a field editor: the cursor moves
    // (Left, Right, Home, End, Ctrl-A, Ctrl-E), Delete and Backspace, Insert
    // toggles overwrite, and the field scrolls sideways in its width. Without
    // ANSI a plain line with Backspace. Returns the text, or with `form` set
    // { value, key } with the key that ended the field.
    function input(opts) {
        opts = opts || {};
        var max = opts.max > 0 ? Math.floor(opts.max) : opts.format === 'date' ? 10 : 80;
        var mask = opts.mask ? String(opts.mask).charAt(0) : '';
        var filter = fieldFilter(opts);
        var text = opts.value !== undefined && opts.value !== null ? String(opts.value).slice(0, max) : '';
        var form = !!opts.form;
        var ended = user.ansi ? fieldAnsi(opts, max, mask, filter, text, form) : fieldPlain(max, mask, filter, text, form);
        if (!form) {
            send('\r\n');
            return ended.value;
        }
        return ended;
    }

    function ends(key, form) {
        return key === null || key === 'ENTER' || (form && FORM_KEYS.hasOwnProperty(key));
    }

    // A date field takes Enter only with a whole, real date (or nothing).
    function acceptable(opts, text, key) {
        if (opts.format !== 'date' || key !== 'ENTER' || text === '') return true;
        return DATE.test(text);
    }

    function fieldPlain(max, mask, filter, text, form) {
        send(mask ? repeat(mask, text.length) : text);
        for (;;) {
            var key = getkey();
            if (ends(key, form)) return { value: text, key: key || 'ENTER' };
            if (key === 'BACKSPACE' || key === 'DELETE' || key === 'LEFT') {
                if (text.length > 0) {
                    text = text.slice(0, -1);
                    send('\b \b');
                }
                continue;
            }
            if (!printable(key) || text.length >= max) continue;
            var c = filter(key);
            if (!c) continue;
            text += c;
            send(mask || c);
        }
    }

    function fieldAnsi(opts, max, mask, filter, text, form) {
        var boxed = opts.width > 0;
        var width = boxed ? Math.max(1, Math.floor(opts.width)) : max;
        var overwrite = !!opts.overwrite;
        var saved = kit.colors();
        var fg = colourOption(opts.fg, -1, 15);
        var bg = colourOption(opts.bg, -1, 7);
        var paint = fg >= 0 || bg >= 0 ? kit.ansiColor(fg, bg) : '';
        var cur = text.length, scroll = 0, shown = 0, at = 0;  // `at`: the screen cursor in the field

        function visible(from) {
            var s = text.slice(from, from + width);
            return mask ? repeat(mask, s.length) : s;
        }

        // Redraws the field and puts the cursor at `cur`.
        function draw() {
            var room = cur === max ? width : width - 1;  // a full field may rest the cursor past its end
            if (cur < scroll) scroll = cur;
            if (cur - scroll > room) scroll = cur - room;
            scroll = Math.min(scroll, Math.max(0, text.length - room));  // no blank end while text hides
            var s = visible(scroll);
            var pad = Math.max(boxed ? width : 0, shown) - s.length;
            var out = left(at) + paint + s + repeat(' ', pad);
            shown = s.length;
            out += left(s.length + Math.max(0, pad) - (cur - scroll));
            at = cur - scroll;
            send(out);
        }

        draw();
        for (;;) {
            var key = getkey();
            if (key === '\x01') key = 'HOME';
            else if (key === '\x05') key = 'END';
            else if (key === '\x16') key = 'INSERT';
            if (ends(key, form)) {
                key = key || 'ENTER';
                if (!acceptable(opts, text, key)) {
                    send('\x07');
                    continue;
                }
                // the start of the value shows, the cursor rests after it
                if (scroll === 0 && at === Math.min(text.length, width)) {
                    if (paint) send(kit.ansiColor(saved[0], saved[1]));
                    return { value: text, key: key };
                }
                var s = visible(0);
                var pad = Math.max(boxed ? width : 0, shown) - s.length;
                send(left(at) + paint + s + repeat(' ', pad) + left(pad) + (paint ? kit.ansiColor(saved[0], saved[1]) : ''));
                return { value: text, key: key };
            }
            if (key === 'LEFT') cur = Math.max(0, cur - 1);
            else if (key === 'RIGHT') cur = Math.min(text.length, cur + 1);
            else if (key === 'HOME') cur = 0;
            else if (key === 'END') cur = text.length;
            else if (key === 'INSERT') overwrite = !overwrite;
            else if (key === 'BACKSPACE') {
                if (cur === 0) continue;
                if (cur === text.length && scroll === 0 && at === cur) {
                    text = text.slice(0, -1);  // at the end: rub the character out
                    cur--;
                    at--;
                    send('\b' + paint + ' \b');
                    continue;
                }
                text = text.slice(0, cur - 1) + text.slice(cur);
                cur--;
            } else if (key === 'DELETE') {
                if (cur >= text.length) continue;
                text = text.slice(0, cur) + text.slice(cur + 1);
            } else if (printable(key)) {
                var c = filter(key);
                if (!c) continue;
                var replacing = overwrite && cur < text.length;
                if (!replacing && text.length >= max) continue;
                if (opts.format === 'date' && c !== '/' && cur === text.length && text.length + 2 <= max &&
                    /^([0-9]{2}|[0-9]{2}\/[0-9]{2})$/.test(text)) {
                    text += '/';  // the separators come by themselves
                    cur++;
                }
                text = text.slice(0, cur) + c + text.slice(cur + (replacing ? 1 : 0));
                cur++;
                if (cur === text.length && at === cur - 1 - scroll && cur - scroll <= (cur === max ? width : width - 1)) {
                    send(paint + (mask || c));  // typing at the end: the character alone
                    at++;
                    shown = Math.max(shown, at);
                    continue;
                }
            } else {
                continue;
            }
            draw();
        }
    }

    // ---- hot keys and menus ------------------------------------------

    // Waits for one of the characters in `keys` (either case); Enter takes
    // `byDefault` when it is one of them. The answer is echoed with a line
    // end unless opts.echo is false, and returned as written in `keys`.
    function getAnswer(keys, byDefault, opts) {
        keys = String(keys);
        var upper = keys.toUpperCase();
        var fallback = byDefault === undefined || byDefault === null ? -1 : upper.indexOf(String(byDefault).toUpperCase());
        for (;;) {
            var key = getkey();
            if (key === null) return null;  // asked while the library was already reading
            var at = key === 'ENTER' ? fallback : key.length === 1 ? upper.indexOf(key.toUpperCase()) : -1;
            if (at < 0) continue;
            var answer = keys.charAt(at);
            if (!opts || opts.echo !== false) send(answer + '\r\n');
            return answer;
        }
    }

    // A menu item as { text, key }: a string is an item without a hot key.
    function menuItems(items) {
        var out = [];
        for (var k = 0; k < items.length; k++) {
            var it = items[k];
            if (it !== null && typeof it === 'object') out.push({ text: String(it.text), key: it.key ? String(it.key).charAt(0).toUpperCase() : '' });
            else out.push({ text: String(it), key: '' });
        }
        return out;
    }

    function hotKeyIndex(list, key) {
        if (key === null || key.length !== 1) return -1;
        for (var k = 0; k < list.length; k++) if (list[k].key && list[k].key === key.toUpperCase()) return k;
        return -1;
    }

    // Lets the caller pick one of `items`; the index chosen, or -1 for Esc.
    // A lightbar moved with the arrow keys for ANSI callers, a numbered (or,
    // when every item has a hot key, lettered) list otherwise.
    function menu(items, opts) {
        opts = opts || {};
        var list = menuItems(items || []);
        if (list.length === 0) return -1;
        var start = opts.selected >= 0 && opts.selected < list.length ? Math.floor(opts.selected) : 0;
        return user.ansi ? lightbar(list, opts, start) : numbered(list, opts);
    }

    function lightbar(list, opts, sel) {
        var width = 0, k;
        for (k = 0; k < list.length; k++) width = Math.max(width, kit.render(list[k].text).length);
        width = opts.width > 0 ? Math.floor(opts.width) : width + 2;
        var saved = kit.colors();
        var normal = [colourOption(opts.fg, 7, 15), colourOption(opts.bg, 0, 7)];
        var bar = [colourOption(opts.barFg, 15, 15), colourOption(opts.barBg, 1, 7)];
        var placed = opts.x > 0 && opts.y > 0;
        var row = 0;  // the item the cursor is on

        function item(k, colours) {
            var text = list[k].text;
            var plain = text.replace(/\|(\||[0-2][0-9])/g, function (m, d) { return d === '|' ? '|' : ''; });
            var line = ' ' + plain + repeat(' ', width - plain.length - 1);
            return kit.ansiColor(colours[0], colours[1]) + line.slice(0, width);
        }

        function goTo(k) {
            var out = placed ? '\x1b[' + (opts.y + k) + ';' + opts.x + 'H' :
                      (k < row ? '\x1b[' + (row - k) + 'A' : k > row ? '\x1b[' + (k - row) + 'B' : '') + '\r' +
                      (opts.x > 1 ? '\x1b[' + (opts.x - 1) + 'C' : '');
            row = k;
            return out;
        }

        var out = '';
        for (k = 0; k < list.length; k++) {
            if (placed) out += goTo(k);
            else if (k > 0) { out += '\r\n'; row = k; }
            if (!placed && opts.x > 1) out += '\r\x1b[' + (opts.x - 1) + 'C';
            out += item(k, k === sel ? bar : normal);
        }
        send(out + goTo(sel) + kit.ansiColor(saved[0], saved[1]));
        for (;;) {
            var key = getkey();
            var next = sel;
            if (key === 'UP' || key === 'LEFT') next = sel > 0 ? sel - 1 : list.length - 1;
            else if (key === 'DOWN' || key === 'RIGHT' || key === 'TAB') next = (sel + 1) % list.length;
            else if (key === 'HOME' || key === 'PGUP') next = 0;
            else if (key === 'END' || key === 'PGDN') next = list.length - 1;
            var chosen = key === null || key === 'ENTER' ? sel : hotKeyIndex(list, key);
            if (chosen >= 0) next = chosen;
            if (next !== sel) {
                send(goTo(sel) + item(sel, normal) + goTo(next) + item(next, bar) + goTo(next) + kit.ansiColor(saved[0], saved[1]));
                sel = next;
            }
            if (chosen >= 0 || key === 'ESC') {
                // leave the cursor below the menu
                send(goTo(list.length - 1) + kit.ansiColor(saved[0], saved[1]) + '\r\n');
                return key === 'ESC' ? -1 : chosen;
            }
        }
    }

    function numbered(list, opts) {
        var lettered = true, k;
        for (k = 0; k < list.length; k++) if (!list[k].key) lettered = false;
        for (k = 0; k < list.length; k++) {
            kit.writeln('  ' + (lettered ? '[' + list[k].key + ']' : (k + 1 < 10 && list.length > 9 ? ' ' : '') + (k + 1) + ')') +
                        ' ' + list[k].text);
        }
        var prompt = opts.prompt === undefined ? 'Your choice: ' : opts.prompt;
        for (;;) {
            kit.write(prompt);
            if (lettered || list.length <= 9) {
                var keys = '';
                for (k = 0; k < list.length; k++) keys += lettered ? list[k].key : String(k + 1);
                for (;;) {
                    var key = getkey();
                    if (key === 'ESC' || key === null) {
                        send('\r\n');
                        return -1;
                    }
                    var at = key.length === 1 ? keys.indexOf(key.toUpperCase()) : -1;
                    if (at < 0) continue;
                    send(keys.charAt(at) + '\r\n');
                    return at;
                }
            }
            var got = input({ max: String(list.length).length, format: 'digits', form: true });
            send('\r\n');
            if (got.key === 'ESC') return -1;
            var n = parseInt(got.value, 10);
            if (n >= 1 && n <= list.length) return n - 1;
        }
    }

    // ---- the terminal -------------------------------------------------

    // Waits up to `ms` for a cursor position report ({row, col}), or null;
    // keys typed meanwhile stay queued for getkey.
    function cursorReport(ms) {
        if (!kit.lockKeys(true)) return null;
        try {
            var until = kit.N.ticks() + ms;
            for (;;) {
                var queue = kit.keyQueue();
                var m = /\x1b\[([0-9]+);([0-9]+)R/.exec(queue);
                if (m) {
                    kit.keyQueue(queue.slice(0, m.index) + queue.slice(m.index + m[0].length));
                    return { row: +m[1], col: +m[2] };
                }
                var wait = until - kit.N.ticks();
                if (wait <= 0) return null;
                var more = kit.readChunk(wait);
                kit.keyQueue(kit.keyQueue() + more);
            }
        } finally {
            kit.lockKeys(false);
        }
    }

    // Asks the terminal for its size: where the cursor is, then the cursor
    // to the far corner and where it is now, waiting `ms` at most (default
    // 1000); the cursor goes back where it was. What it answers goes to
    // user.rows and user.cols, and a terminal that answers speaks ANSI.
    // Nothing answered: the line the question went out on is blanked, for
    // terminals that showed it.
    function detectTerminal(ms) {
        var wait = typeof ms === 'number' && ms >= 0 ? ms : 1000;
        var term = kit.term;
        var until = kit.N.ticks() + wait;
        send('\x1b7\x1b[6n\x1b[999;999H\x1b[6n\x1b8');
        var was = cursorReport(wait);
        var got = was && cursorReport(Math.max(0, until - kit.N.ticks()));
        if (was) send('\x1b[' + was.row + ';' + was.col + 'H');
        if (!got) {
            send('\r' + repeat(' ', 32) + '\r');
            return { ansi: false, rows: term.rows, cols: term.cols };
        }
        // a size no screen has (a terminal that did not move the cursor) is not taken
        if (got.row >= 5 && got.row < 999 && got.col >= 20 && got.col < 999) {
            term.rows = got.row;
            term.cols = got.col;
        }
        term.ansi = true;
        return { ansi: true, rows: term.rows, cols: term.cols };
    }

    // ---- the message editor -------------------------------------------

    // Splits a text into lines of at most `width`, breaking at the last blank.
    function wrapText(text, width) {
        var out = [];
        var paras = String(text).replace(/\r\n?/g, '\n').split('\n');
        for (var k = 0; k < paras.length; k++) {
            var line = paras[k];
            while (line.length > width) {
                var sp = line.lastIndexOf(' ', width);
                if (sp <= 0) {
                    out.push(line.slice(0, width));
                    line = line.slice(width);
                } else {
                    out.push(line.slice(0, sp));
                    line = line.slice(sp + 1);
                }
            }
            out.push(line);
        }
        return out;
    }

    function finished(lines) {
        var out = lines.slice();
        while (out.length > 0 && /^\s*$/.test(out[out.length - 1])) out.pop();
        return out.join('\n');
    }

    // Lets the caller write a message of up to opts.lines lines of
    // opts.width characters, starting from opts.text. Returns the text
    // (lines joined with "\n"), or null when the caller aborts.
    function editor(opts) {
        opts = opts || {};
        var width = opts.width > 0 ? Math.floor(opts.width) : Math.min(79, user.cols - 1);
        var most = opts.lines > 0 ? Math.floor(opts.lines) : 50;
        var lines = opts.text ? wrapText(opts.text, width).slice(0, most) : [''];
        return user.ansi ? editFull(lines, width, most, opts) : editLines(lines, width, most, opts);
    }

    var EDITOR_KEYS = { '\x01': 'HOME', '\x05': 'END', '\x19': 'DELLINE', '\x1a': 'SAVE' };

    function editFull(L, width, most, opts) {
        var TOP = 4;
        var visible = Math.max(1, Math.min(most, user.rows - TOP));
        var status = TOP + visible;
        var r = L.length - 1, c = L[r].length, top = 0;
        var saved = kit.colors();

        function lineAt(i) {
            return '\x1b[' + (TOP + i - top) + ';1H' + (i < L.length ? L[i] : '') + '\x1b[K';
        }
        function drawFrom(i) {
            var out = '';
            for (var k = Math.max(i, top); k < top + visible; k++) out += lineAt(k);
            return out;
        }
        function place() {
            var moved = false;
            if (r < top) { top = r; moved = true; }
            if (r >= top + visible) { top = r - visible + 1; moved = true; }
            return (moved ? drawFrom(top) : '') + '\x1b[' + (TOP + r - top) + ';' + (c + 1) + 'H';
        }
        // Wraps line i and the lines it pushes into; false when the message has no room.
        function wrapAt(i) {
            while (L[i].length > width) {
                if (L.length >= most) return false;
                var sp = L[i].lastIndexOf(' ', width);
                var cut = sp > 0 ? sp : width;
                var tail = L[i].slice(sp > 0 ? sp + 1 : width);
                L[i] = L[i].slice(0, cut);
                L.splice(i + 1, 0, tail);
                if (r === i && c > cut) {
                    r = i + 1;
                    c = Math.max(0, c - (sp > 0 ? sp + 1 : width));
                }
                i++;
            }
            return true;
        }

        kit.cls();
        var title = opts.title === undefined ? 'Message editor' : String(opts.title);
        var bar = (' ' + title).slice(0, user.cols);
        send(kit.ansiColor(15, 1) + '\x1b[1;1H' + bar + repeat(' ', user.cols - bar.length) + kit.ansiColor(7, 0) +
             '\x1b[2;1H' + kit.render('|14Ctrl-Z|07 save   |14Esc|07 save or abort   |14Ctrl-Y|07 delete line   ' +
             most + ' lines of ' + width) + '\x1b[3;1H' + kit.render('|08') + repeat('\xc4', width) + kit.ansiColor(7, 0) +
             drawFrom(0) + place());
        for (;;) {
            var key = getkey();
            if (key === null) continue;
            if (EDITOR_KEYS.hasOwnProperty(key)) key = EDITOR_KEYS[key];
            var before = L.slice(), br = r, bc = c, out = '';
            if (key === 'SAVE') return leave(finished(L));
            if (key === 'ESC') {
                send('\x1b[' + status + ';1H' + kit.render('|15Save, Abort or Continue? |07[S/A/C] ') + '\x1b[K');
                var a = getAnswer('SAC', null, { echo: false });
                if (a === 'S') return leave(finished(L));
                if (a === 'A') return leave(null);
                send('\x1b[' + status + ';1H\x1b[K' + place());
                continue;
            }
            if (printable(key)) {
                L[r] = L[r].slice(0, c) + key + L[r].slice(c);
                c++;
                var simple = L[r].length <= width;
                if (!wrapAt(r)) { undo(); continue; }
                out = simple ? (c === L[r].length ? key : lineAt(r)) : drawFrom(br);
                if (simple && c === L[r].length) { send(out); continue; }
            } else if (key === 'ENTER') {
                if (L.length >= most) { send('\x07'); continue; }
                L.splice(r + 1, 0, L[r].slice(c));
                L[r] = L[r].slice(0, c);
                r++;
                c = 0;
                out = drawFrom(r - 1);
            } else if (key === 'BACKSPACE') {
                if (c > 0) {
                    L[r] = L[r].slice(0, c - 1) + L[r].slice(c);
                    c--;
                    out = lineAt(r);
                } else if (r > 0) {
                    c = L[r - 1].length;
                    L[r - 1] += L[r];
                    L.splice(r, 1);
                    r--;
                    if (!wrapAt(br - 1)) { undo(); continue; }
                    out = drawFrom(br - 1);
                }
            } else if (key === 'DELETE') {
                if (c < L[r].length) {
                    L[r] = L[r].slice(0, c) + L[r].slice(c + 1);
                    out = lineAt(r);
                } else if (r + 1 < L.length) {
                    L[r] += L[r + 1];
                    L.splice(r + 1, 1);
                    if (!wrapAt(br)) { undo(); continue; }
                    out = drawFrom(br);
                }
            } else if (key === 'DELLINE') {
                if (L.length > 1) L.splice(r, 1);
                else L[0] = '';
                r = Math.min(r, L.length - 1);
                c = 0;
                out = drawFrom(r);
            } else if (key === 'UP' || key === 'DOWN' || key === 'PGUP' || key === 'PGDN') {
                var step = key === 'UP' ? -1 : key === 'DOWN' ? 1 : key === 'PGUP' ? -visible : visible;
                r = Math.max(0, Math.min(L.length - 1, r + step));
                c = Math.min(c, L[r].length);
            } else if (key === 'LEFT') {
                if (c > 0) c--;
                else if (r > 0) { r--; c = L[r].length; }
            } else if (key === 'RIGHT') {
                if (c < L[r].length) c++;
                else if (r + 1 < L.length) { r++; c = 0; }
            } else if (key === 'HOME') {
                c = 0;
            } else if (key === 'END') {
                c = L[r].length;
            } else {
                continue;
            }
            send(out + place());
        }

        function undo() {
            L = before;
            r = br;
            c = bc;
            send('\x07');
        }

        function leave(result) {
            send(kit.ansiColor(saved[0], saved[1]));
            kit.cls();
            return result;
        }
    }

    function editLines(L, width, most, opts) {
        var title = opts.title === undefined ? '' : String(opts.title);
        if (title) kit.writeln('|15' + title + '|07');
        kit.writeln('Up to ' + most + ' lines. |15/S|07 on a line of its own saves, |15/A|07 aborts, |15/L|07 lists.');
        if (L.length === 1 && L[0] === '') L = [];
        var k;
        for (k = 0; k < L.length; k++) kit.writeln(number(k) + L[k]);
        var carry = '';
        function number(i) {
            var n = String(i + 1);
            return repeat(' ', String(most).length - n.length) + n + ': ';
        }
        for (;;) {
            if (L.length >= most) {
                kit.write('The message is full. |15S|07ave or |15A|07bort? ');
                return getAnswer('SA', null) === 'S' ? finished(L) : null;
            }
            kit.write(number(L.length));
            var got = readLine(carry, width, L);
            if (got === null) continue;  // went back to the line before
            carry = got.carry;
            var cmd = got.carry === '' ? got.text.toUpperCase() : '';
            if (cmd === '/S') return finished(L);
            if (cmd === '/A') return null;
            if (cmd === '/L') {
                for (k = 0; k < L.length; k++) kit.writeln(number(k) + L[k]);
                continue;
            }
            L.push(got.text);
        }

        // One line with echo; a word that runs past the width goes on to the
        // next line. Backspace on an empty line reopens the line before (null).
        function readLine(start, w, lines) {
            var text = start;
            send(text);
            for (;;) {
                var key = getkey();
                if (key === null) continue;
                if (key === 'ENTER') {
                    send('\r\n');
                    return { text: text, carry: '' };
                }
                if (key === 'BACKSPACE' || key === 'DELETE' || key === 'LEFT') {
                    if (text.length > 0) {
                        text = text.slice(0, -1);
                        send('\b \b');
                    } else if (lines.length > 0) {
                        carry = lines.pop();
                        send('\r\n');
                        return null;
                    }
                    continue;
                }
                if (!printable(key)) continue;
                if (text.length < w) {
                    text += key;
                    send(key);
                    continue;
                }
                if (key === ' ') {
                    send('\r\n');
                    return { text: text, carry: '' };
                }
                var sp = text.lastIndexOf(' ');
                var word = sp > 0 ? text.slice(sp + 1) : '';
                send(repeat('\b', word.length) + repeat(' ', word.length) + '\r\n');
                return { text: sp > 0 ? text.slice(0, sp) : text, carry: word + key };
            }
        }
    }

    return {
        input: input, editor: editor, getAnswer: getAnswer, menu: menu, detectTerminal: detectTerminal
    };
})
