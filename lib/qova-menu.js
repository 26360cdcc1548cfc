// qova runtime library, menu part: hot-key menus, a lightbar for ANSI
// callers and a numbered list otherwise. Loaded on first use; its value is
// a function that gets the library's services and returns its exports.
(function (kit) {
    'use strict';

    var user = kit.user, send = kit.send, getkey = kit.getkey;
    var repeat = kit.repeat, colorOption = kit.colorOption;

    // The field editor, for a choice typed as a number. A door with menus
    // asks for input too: the input part comes in with this one, so nothing
    // is compiled while a screen is half drawn.
    var input = kit.part('qova-input').ownField;
    var cursorAt = kit.part('qova-input').cursorAt;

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

    function rows() {
        return user.rows > 1 ? user.rows : 24;
    }

    function cols() {
        return user.cols > 1 ? user.cols : 80;
    }

    // An item's text as the caller sees it: color codes gone, "||" as "|".
    function shown(text) {
        return text.replace(/\|(\||[0-2][0-9])/g, function (m, d) { return d === '|' ? '|' : +d <= 23 ? '' : m; });
    }

    // Signs at the right end of the area's first and last rows: more items
    // above, more below.
    var ABOVE = '^', BELOW = 'v';

    // The lightbar takes an area of rows: the items, or as many as fit on
    // the screen below its first row (or opts.height), the rest scrolled
    // into it. Unplaced, it starts on the cursor's row, which the terminal
    // is asked for; one that does not answer gets an area of the rows made
    // free below the cursor.
    function lightbar(list, opts, sel) {
        var n = list.length, widest = 0, k;
        for (k = 0; k < n; k++) widest = Math.max(widest, shown(list[k].text).length);
        var x = opts.x > 0 ? Math.floor(opts.x) : 1;
        var y = opts.x > 0 && opts.y > 0 ? Math.floor(opts.y) : 0;  // 0: rows relative to the cursor's
        var want = opts.height > 0 ? Math.min(n, Math.floor(opts.height)) : n;
        var height;
        if (y > 0) {
            height = Math.max(1, Math.min(want, rows() - y + 1));
        } else {
            var at = cursorAt(1000);
            if (at) {
                y = at.row;
                var room = rows() - y + 1;
                height = Math.min(want, Math.max(room, Math.min(5, rows() - 1)));
                if (height > room) {
                    // too near the bottom: the screen scrolls up to make room, once
                    send('\x1b[' + rows() + ';1H' + repeat('\r\n', height - room));
                    y -= height - room;
                }
            } else {
                height = Math.min(want, rows() - 1);
                send(repeat('\r\n', height - 1) + (height > 1 ? '\x1b[' + (height - 1) + 'A' : ''));
            }
        }
        var scrolls = n > height;
        var width = opts.width > 0 ? Math.floor(opts.width) : widest + (scrolls ? 3 : 2);
        // the screen's last column is left alone: terminals that wrap at once would move on a row
        width = Math.max(1, Math.min(width, cols() - x));
        var top = Math.max(0, Math.min(n - height, sel - height + 1));
        var saved = kit.colors();
        var normal = [colorOption(opts.fg, 7, 15), colorOption(opts.bg, 0, 7)];
        var bar = [colorOption(opts.barFg, 15, 15), colorOption(opts.barBg, 1, 7)];
        var row = 0;  // the area's row the cursor is on, when rows are relative

        // Item k on the area's row `slot`, with a sign when items lie beyond.
        function item(k, slot) {
            var line = (' ' + shown(list[k].text) + repeat(' ', width)).slice(0, width);
            if (slot === 0 && top > 0) line = line.slice(0, -1) + ABOVE;
            else if (slot === height - 1 && top + height < n) line = line.slice(0, -1) + BELOW;
            var colors = k === sel ? bar : normal;
            return goTo(slot) + kit.ansiColor(colors[0], colors[1]) + line;
        }

        function goTo(slot) {
            var out = y > 0 ? '\x1b[' + (y + slot) + ';' + x + 'H' :
                      (slot < row ? '\x1b[' + (row - slot) + 'A' : slot > row ? '\x1b[' + (slot - row) + 'B' : '') + '\r' +
                      (x > 1 ? '\x1b[' + (x - 1) + 'C' : '');
            row = slot;
            return out;
        }

        function drawAll() {
            var out = '';
            for (var slot = 0; slot < height; slot++) out += item(top + slot, slot);
            return out;
        }

        send(drawAll() + goTo(sel - top) + kit.ansiColor(saved[0], saved[1]));
        // After the door redrew its screen: the area again. Rows relative to
        // the cursor become fixed ones, found from where the cursor rests.
        kit.onShow(function (cursor) {
            if (y <= 0) {
                if (!cursor) return;
                y = cursor.row - row;
            }
            send(drawAll() + goTo(sel - top) + kit.ansiColor(saved[0], saved[1]));
        });
        for (;;) {
            var key = getkey();
            var next = sel, first = top;
            if (key === 'UP' || key === 'LEFT') next = sel > 0 ? sel - 1 : n - 1;
            else if (key === 'DOWN' || key === 'RIGHT' || key === 'TAB') next = (sel + 1) % n;
            else if (key === 'HOME') next = 0;
            else if (key === 'END') next = n - 1;
            else if (key === 'PGUP') {
                next = Math.max(0, sel - height);
                first = Math.max(0, top - height);
            } else if (key === 'PGDN') {
                next = Math.min(n - 1, sel + height);
                first = Math.min(n - height, top + height);
            }
            var chosen = key === null || key === 'ENTER' ? sel : hotKeyIndex(list, key);
            if (chosen >= 0) next = chosen;
            if (next < first) first = next;
            if (next >= first + height) first = next - height + 1;
            if (next !== sel || first !== top) {
                var was = sel;
                sel = next;
                if (first !== top) {
                    top = first;
                    send(drawAll() + goTo(sel - top) + kit.ansiColor(saved[0], saved[1]));
                } else {
                    send(item(was, was - top) + item(sel, sel - top) + goTo(sel - top) + kit.ansiColor(saved[0], saved[1]));
                }
            }
            if (chosen >= 0 || key === 'ESC') {
                // leave the cursor below the menu
                send(goTo(height - 1) + kit.ansiColor(saved[0], saved[1]) + '\r\n');
                return key === 'ESC' ? -1 : chosen;
            }
        }
    }

    // A list longer than the screen stops at the library's "more" prompt,
    // where an item's letter (or the first digit of its number) chooses.
    function numbered(list, opts) {
        var lettered = true, k, keys = '';
        for (k = 0; k < list.length; k++) if (!list[k].key) lettered = false;
        for (k = 0; k < list.length; k++) keys += lettered ? list[k].key : k < 9 ? String(k + 1) : '';
        var prompt = opts.prompt === undefined ? 'Your choice: ' : opts.prompt;
        var single = lettered || list.length <= 9;
        var page = rows() - 1, used = 0, typed = '';
        for (k = 0; k < list.length; k++) {
            var line = '  ' + (lettered ? '[' + list[k].key + ']' : (k + 1 < 10 && list.length > 9 ? ' ' : '') + (k + 1) + ')') +
                       ' ' + list[k].text;
            kit.writeln(line);
            used += Math.max(1, Math.ceil(shown(line).length / cols()));
            if (used < page || k === list.length - 1) continue;
            var screen = kit.part('qova-screen');
            var answer = screen.more(screen.hotKeys(lettered ? keys : '0123456789'), '');
            used = 0;
            if (answer === 'stop') break;
            if (answer === 'nonstop') page = Infinity;
            else if (typeof answer === 'object') {
                typed = answer.key.toUpperCase();
                break;
            }
        }
        for (;;) {
            kit.write(prompt);
            if (single) {
                for (;;) {
                    var key = typed || getkey();
                    typed = '';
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
            var got = input({ max: String(list.length).length, format: 'digits', form: true, value: typed });
            typed = '';
            send('\r\n');
            if (got.key === 'ESC') return -1;
            var n = parseInt(got.value, 10);
            if (n >= 1 && n <= list.length) return n - 1;
        }
    }

    return { menu: menu };
})
