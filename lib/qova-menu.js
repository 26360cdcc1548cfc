// qova runtime library, menu part: hot-key menus, a lightbar for ANSI
// callers and a numbered list otherwise. Loaded on first use; its value is
// a function that gets the library's services and returns its exports.
(function (kit) {
    'use strict';

    var user = kit.user, send = kit.send, getkey = kit.getkey;

    function repeat(c, n) {
        return n > 0 ? new Array(n + 1).join(c) : '';
    }

    // A colour option by name or number; `byDefault` when absent, -1 (the current colour) when unknown.
    function colourOption(value, byDefault, max) {
        return value === undefined ? byDefault : kit.colorIndex(value, max);
    }

    // The field editor, for a choice typed as a number. A door with menus
    // asks for input too: the input part comes in with this one, so nothing
    // is compiled while a screen is half drawn.
    var input = kit.part('qova-input').input;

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
        // After the door redrew its screen: every item again, the first one
        // found from the cursor, which rests on the row of item `row`.
        kit.onShow(function (cursor) {
            if (!cursor) return;
            var first = placed ? opts.y : cursor.row - row, x = opts.x > 1 ? Math.floor(opts.x) : 1;
            var again = '';
            for (var i = 0; i < list.length; i++) again += '\x1b[' + (first + i) + ';' + x + 'H' + item(i, i === sel ? bar : normal);
            send(again + '\x1b[' + (first + sel) + ';' + x + 'H' + kit.ansiColor(saved[0], saved[1]));
            row = sel;
        });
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

    return { menu: menu };
})
