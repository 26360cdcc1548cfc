// qova runtime library, input part: the field editor, hot keys and terminal
// detection. Loaded on first use; its value is a function that gets the
// library's services and returns its exports. Menus and the message editor
// are parts of their own (qova-menu.js, qova-editor.js).
(function (kit) {
    'use strict';

    var user = kit.user, send = kit.send, getkey = kit.getkey;
    var repeat = kit.repeat, printable = kit.printable, colorOption = kit.colorOption;

    function left(n) {
        return n > 0 ? '\x1b[' + n + 'D' : '';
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
        var ended, was = kit.typing(null);
        try {
            ended = user.ansi ? fieldAnsi(opts, max, mask, filter, text, form) : fieldPlain(max, mask, filter, text, form);
        } finally {
            kit.typing(was);
        }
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

    // Each field tells the library what it holds, should the call end in it;
    // a field the library asks for itself (a menu's number) does not.
    var keeping = true;
    function watch(fn) {
        kit.typing(keeping ? fn : null);
    }

    function ownField(opts) {
        keeping = false;
        try {
            return input(opts);
        } finally {
            keeping = true;
        }
    }

    function fieldPlain(max, mask, filter, text, form) {
        watch(function () { return { kind: 'input', text: text }; });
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
        var fg = colorOption(opts.fg, -1, 15);
        var bg = colorOption(opts.bg, -1, 7);
        var paint = fg >= 0 || bg >= 0 ? kit.ansiColor(fg, bg) : '';
        var cur = text.length, scroll = 0, shown = 0, at = 0;  // `at`: the screen cursor in the field
        watch(function () { return { kind: 'input', text: text }; });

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

        // After the door redrew its screen: the field again, found from the
        // cursor, which rests `at` columns into it.
        function showAgain(cursor) {
            if (!cursor) return;
            send('\x1b[' + cursor.row + ';' + Math.max(1, cursor.col - at) + 'H');
            at = 0;
            shown = 0;
            draw();
        }

        kit.onShow(showAgain);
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

    // ---- hot keys -----------------------------------------------------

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

    // ---- the terminal -------------------------------------------------

    // Waits up to `ms` for a cursor position report ({row, col}), or null;
    // keys typed meanwhile stay queued for getkey.
    function cursorReport(ms) {
        if (!kit.lockKeys(true)) return null;
        try {
            var until = kit.N.ticks() + Math.max(0, ms);
            for (;;) {
                var got = kit.readKey(until);
                if (got === null || typeof got === 'object') return got;
                kit.keepKey(got);
            }
        } finally {
            kit.lockKeys(false);
        }
    }

    // Where the terminal's cursor is ({row, col}), as the terminal answers
    // within `ms`; null when it does not, and then it is not asked again.
    var silent = false;
    function cursorAt(ms) {
        // A screen the library knows needs no round trip to the caller.
        var model = kit.user.ansi ? kit.part('qova-term').screenModel() : null;
        if (model) return { row: model.cursor.row, col: model.cursor.col };
        if (silent) return null;
        send('\x1b[6n');
        var got = cursorReport(ms);
        if (!got) silent = true;
        return got;
    }

    // Asks the terminal for its size: where the cursor is, then the cursor
    // to the far corner and where it is now, waiting `ms` at most (default
    // 1000); the cursor goes back where it was. What it answers goes to
    // user.rows and user.cols, and a terminal that answers speaks ANSI.
    // Nothing answered: the line the question went out on is blanked, for
    // terminals that showed it, and the dropfile's word on ANSI stands (many
    // ANSI terminals leave a position request unanswered). The result is
    // what `user` holds afterwards, and whether the terminal answered.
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
            return { ansi: term.ansi, rows: term.rows, cols: term.cols, answered: false };
        }
        // a size no screen has (a terminal that did not move the cursor) is not taken
        if (got.row >= 5 && got.row < 999 && got.col >= 20 && got.col < 999) {
            term.rows = got.row;
            term.cols = got.col;
        }
        term.ansi = true;
        return { ansi: true, rows: term.rows, cols: term.cols, answered: true };
    }

    return {
        input: input, getAnswer: getAnswer, detectTerminal: detectTerminal,
        // for the other parts, not the door
        cursorAt: cursorAt, ownField: ownField
    };
})
