// qova library part: files shown a page at a time, boxes and pop-ups, and
// pipe codes as text.
(function (kit) {
    'use strict';
    var N = kit.N;
    var texts = kit.texts;
    var repeat = kit.repeat;

    function rows() {
        return kit.user.rows > 1 ? kit.user.rows : 24;
    }

    function cols() {
        return kit.user.cols > 1 ? kit.user.cols : 80;
    }

    // ---- pipe codes as text ----------------------------------------------

    // The pieces of a text as write() sees them: "||" (one "|" shown), a
    // color code |00-|23 (nothing shown) or one character.
    var PIECE = /\|\||\|(?:[01][0-9]|2[0-3])|[\s\S]/g;

    function pieceWidth(p) {
        return p.length === 1 || p === '||' ? 1 : 0;
    }

    // The text as a caller sees it: color codes gone, "||" shown as "|".
    function stripPipes(text) {
        return String(text).replace(/\|(\||[0-2][0-9])/g, function (m, d) {
            if (d === '|') return '|';
            return +d <= 23 ? '' : m;
        });
    }

    // Text that write() shows exactly as it is: every "|" doubled.
    function escapePipes(text) {
        return String(text).replace(/\|/g, '||');
    }

    // Cuts a text to `width` characters as shown, keeping its color codes.
    function cut(text, width) {
        var pieces = String(text).match(PIECE) || [];
        var out = '', shown = 0;
        for (var k = 0; k < pieces.length; k++) {
            var w = pieceWidth(pieces[k]);
            if (shown + w > width) break;
            out += pieces[k];
            shown += w;
        }
        return { text: out, width: shown };
    }

    // The text padded with blanks (or cut) to exactly `width` characters as
    // shown; pipe codes take no room. `align`: 'left' (default), 'right', 'center'.
    function pad(text, width, align) {
        width = Math.max(0, Math.floor(width) || 0);
        var c = cut(text, width);
        var gap = width - c.width;
        if (align === 'right') return repeat(' ', gap) + c.text;
        if (align === 'center') {
            var left = Math.floor(gap / 2);
            return repeat(' ', left) + c.text + repeat(' ', gap - left);
        }
        return c.text + repeat(' ', gap);
    }

    var LEADING_CODES = /^(?:\|(?:[01][0-9]|2[0-3]))+/;

    // The color codes in force after `codes`, given those in force before:
    // the last foreground and the last background.
    function colorCodes(state, codes) {
        var m, re = /\|([01][0-9]|2[0-3])/g;
        while ((m = re.exec(codes)) !== null) {
            if (+m[1] <= 15) state.fg = m[0];
            else state.bg = m[0];
        }
        return state;
    }

    // The text as lines of at most `width` characters as shown (the caller's
    // width less one when omitted), broken at blanks; a word longer than a
    // line is cut. Pipe codes take no room, and a line that continues a
    // paragraph starts with the color codes in force there, so each line
    // can be drawn on its own. "\n" starts a new paragraph; blanks at a
    // break are dropped, those that start a paragraph are kept.
    function wrap(text, width) {
        width = width >= 1 ? Math.floor(width) : Math.max(1, cols() - 1);
        var out = [];
        String(text).split(/\r?\n/).forEach(function (para) {
            var state = { fg: '', bg: '' };
            var line = '', shown = 0, blank = '', fresh = false;

            function add(t) {
                if (fresh) {
                    var lead = LEADING_CODES.exec(t);
                    if (lead) {
                        colorCodes(state, lead[0]);
                        t = t.slice(lead[0].length);
                    }
                    line = state.fg + state.bg;
                    fresh = false;
                }
                line += t;
                colorCodes(state, t);
            }
            function breakLine() {
                out.push(line);
                line = '';
                shown = 0;
                blank = '';
                fresh = true;
            }

            var tokens = para.match(/ +|[^ ]+/g) || [];
            for (var k = 0; k < tokens.length; k++) {
                var t = tokens[k];
                if (t.charAt(0) === ' ') {
                    blank = t;
                    continue;
                }
                var w = cut(t, Infinity).width;
                if (w === 0) {
                    if (fresh) {
                        colorCodes(state, t);
                    } else {
                        if (shown + blank.length <= width) {
                            line += blank;
                            shown += blank.length;
                        }
                        blank = '';
                        add(t);
                    }
                    continue;
                }
                if (shown > 0 && shown + blank.length + w > width) breakLine();
                if (blank !== '') {
                    blank = blank.slice(0, width - shown);
                    line += blank;
                    shown += blank.length;
                    blank = '';
                }
                while (shown + w > width) {
                    var part = cut(t, width - shown);
                    add(part.text);
                    breakLine();
                    t = t.slice(part.text.length);
                    w -= part.width;
                }
                add(t);
                shown += w;
            }
            out.push(line);
        });
        return out;
    }

    // The text with the blanks before it that centre it on a line of `width`
    // (the caller's width when omitted); no blanks after it.
    function center(text, width) {
        var w = width > 0 ? Math.floor(width) : cols();
        var shown = stripPipes(text).length;
        return shown >= w ? cut(text, w).text : repeat(' ', Math.floor((w - shown) / 2)) + text;
    }

    // ---- showing a file ----------------------------------------------------

    var SAUCE_SIZE = 128;
    var COMMENT_LINE = 64;

    // The file's text without its SAUCE record (and comment block) and without
    // everything from the end-of-file mark on, as DOS's TYPE showed it.
    function stripSauce(data) {
        var at = data.length - SAUCE_SIZE;
        if (at >= 0 && data.substr(at, 7) === 'SAUCE00') {
            var comments = data.charCodeAt(at + 104);
            var block = at - 5 - comments * COMMENT_LINE;
            if (comments > 0 && block >= 0 && data.substr(block, 5) === 'COMNT') at = block;
            data = data.slice(0, at);
        }
        var eof = data.indexOf('\x1a');
        return eof >= 0 ? data.slice(0, eof) : data;
    }

    // The file for `base`: base.ans for ANSI callers, then base.asc and
    // base.txt (either case); the name as it is when it names a file itself.
    function findFile(base) {
        base = String(base);
        if (base.charAt(0) !== '/') base = kit.session.doorDir + base;
        var exts = kit.user.ansi ? ['ans', 'asc', 'txt'] : ['asc', 'txt'];
        for (var k = 0; k < exts.length; k++) {
            var lower = base + '.' + exts[k], upper = base + '.' + exts[k].toUpperCase();
            if (N.exists(lower)) return lower;
            if (N.exists(upper)) return upper;
        }
        var slash = base.lastIndexOf('/');
        return base.slice(slash + 1) !== '' && N.exists(base) && !N.isdir(base) ? base : null;
    }

    // Hot keys as a lookup from the key (upper case) to the key as listed.
    function hotKeys(list) {
        var map = null;
        if (!list) return map;
        var keys = typeof list === 'string' ? list.split('') : list;
        for (var k = 0; k < keys.length; k++) {
            var key = String(keys[k]);
            map = map || {};
            map[key.toUpperCase()] = key;
        }
        return map;
    }

    function hotKey(map, key) {
        if (!map || key === null) return null;
        var k = String(key).toUpperCase();
        return map.hasOwnProperty(k) ? map[k] : null;
    }

    var ESCAPES = /\x1b\[[0-9;?]*[A-Za-z]/g;

    // Screen rows a line takes: its characters as shown over the width.
    function lineRows(line, width, pipes) {
        var shown = line.replace(ESCAPES, '');
        if (pipes) shown = stripPipes(shown);
        return Math.max(1, Math.ceil(shown.length / width));
    }

    // The caller's colors after `line`, given those before it: the SGR
    // sequences since the last one that reset the colors.
    function colorAfter(state, line) {
        var m, re = /\x1b\[([0-9;]*)m/g;
        while ((m = re.exec(line)) !== null) {
            if (m[1] === '' || m[1].split(';')[0] === '0') state = m[0];
            else state += m[0];
        }
        return state;
    }

    // The "more" prompt: 'next', 'stop', 'nonstop', or a hot key.
    function more(hot, state) {
        var ansi = kit.user.ansi;
        if (ansi) kit.send(kit.ansiReset());
        var prompt = texts.more;
        kit.write(prompt);
        var answer = null;
        while (answer === null) {
            var key = kit.getkey();
            if (key === null) {
                answer = 'next';
                break;
            }
            var h = hotKey(hot, key);
            if (h !== null) {
                answer = { key: h };
                break;
            }
            var k = key.length === 1 ? key.toUpperCase() : key;
            if (k === 'Y' || k === 'ENTER' || k === ' ') answer = 'next';
            else if (k === 'N' || k === 'Q' || k === 'S' || k === 'ESC' || k === '\x03' || k === '\x0b') answer = 'stop';
            else if (k === 'C' || k === '=') answer = 'nonstop';
        }
        kit.send(ansi ? '\r\x1b[K' + state : '\r' + repeat(' ', stripPipes(prompt).length) + '\r');
        return answer;
    }

    // Shows a text or ANSI file, a page at a time. See showFile in the door
    // API: false when there is no file to show, '' when the caller saw it
    // all, 'STOP' when the caller stopped at a "more" prompt, or the hot key
    // that interrupted it.
    function showFile(base, opts) {
        opts = opts || {};
        kit.guard();
        var path = findFile(base);
        var data = path === null ? null : N.readfile(path);
        if (data === null) return false;
        data = stripSauce(data);
        var lines = data.split('\n');
        if (lines[lines.length - 1] === '') lines.pop();
        var hot = hotKeys(opts.hotkeys);
        var pipes = opts.pipes === true;
        var paging = opts.more !== false;
        var ansi = kit.user.ansi;
        var width = cols();
        var used = 0;
        var state = '';
        var escapes = false;
        var result = '';
        if (opts.cls) kit.cls();
        for (var i = 0; i < lines.length; i++) {
            if (hot) {
                var typed = kit.getkey(0);
                var h = hotKey(hot, typed);
                if (h !== null) {
                    result = h;
                    break;
                }
            }
            var line = lines[i].replace(/\r$/, '');
            if (/\x1b\[2J|\x0c/.test(line)) used = 0;
            used += lineRows(line, width, pipes);
            var out = pipes ? kit.render(line) : line;
            if (ansi && out.indexOf('\x1b') >= 0) {
                escapes = true;
                state = colorAfter(state, out);
            }
            var last = i === lines.length - 1;
            kit.send(out + (last && !/\n$/.test(data) ? '' : '\r\n'));
            var page = rows() - 1;
            if (paging && !last && used >= page) {
                var answer = more(hot, state);
                used = 0;
                if (answer === 'stop') {
                    result = 'STOP';
                    break;
                }
                if (answer === 'nonstop') paging = false;
                else if (typeof answer === 'object') {
                    result = answer.key;
                    break;
                }
            }
        }
        if (ansi && (escapes || pipes)) kit.send(kit.ansiReset());
        return result;
    }

    // ---- boxes and pop-ups -------------------------------------------------

    // Corners top-left, top-right, bottom-left, bottom-right, then the
    // horizontal and the vertical line, as CP437 bytes.
    var BORDERS = {
        single: '\xda\xbf\xc0\xd9\xc4\xb3',
        double: '\xc9\xbb\xc8\xbc\xcd\xba',
        none: '      '
    };

    function colorOf(value, fallback, max) {
        if (value === undefined || value === null) return fallback;
        var n = kit.colorIndex(value, max);
        return n < 0 ? fallback : n;
    }

    function linesOf(text) {
        if (text === undefined || text === null) return [];
        return Array.isArray(text) ? text.map(String) : String(text).split(/\r?\n/);
    }

    // A label set into a border line: " title " in its own color, cut to fit.
    function label(text, room, color, lineColor, align) {
        var shown = cut(text, room - 4);
        var width = shown.width + 2;
        var at = align === 'center' ? Math.floor((room - width) / 2) : 1;
        return { at: at, width: width, text: kit.ansiColor(color) + kit.render(' ' + shown.text + ' ') + kit.ansiColor(lineColor) };
    }

    // Draws a box whose top-left corner is at (col, row), `width` by `height`
    // characters with its border. Options: border ('single', 'double',
    // 'none'), color and background (the border's), title and titleColor,
    // footer (centred in the bottom border), text (a string or lines, pipe
    // codes allowed) and textColor, fill (false leaves the inside as it is).
    // With ANSI the cursor ends at the start of the first line inside; without
    // it the box is drawn from the cursor down, indented to `col`.
    function box(col, row, width, height, opts) {
        opts = opts || {};
        col = Math.max(1, Math.floor(col) || 1);
        row = Math.max(1, Math.floor(row) || 1);
        width = Math.max(2, Math.floor(width) || 2);
        height = Math.max(2, Math.floor(height) || 2);
        var b = BORDERS[opts.border] || BORDERS.single;
        var ansi = kit.user.ansi;
        var fg = colorOf(opts.color, 7, 15);
        var bg = colorOf(opts.background, 0, 7);
        var textFg = colorOf(opts.textColor, fg, 15);
        var inner = width - 2;
        var body = linesOf(opts.text);

        function borderLine(left, right, text, textColor, align) {
            var fill = repeat(b.charAt(4), inner);
            var s = kit.ansiColor(fg, bg) + left;
            if (text !== undefined && text !== null && text !== '' && inner > 4) {
                var l = label(text, inner, colorOf(textColor, 15, 15), fg, align);
                s += fill.slice(0, l.at) + l.text + fill.slice(l.at + l.width);
            } else {
                s += fill;
            }
            return s + right;
        }

        var lines = [borderLine(b.charAt(0), b.charAt(1), opts.title, opts.titleColor, 'left')];
        for (var r = 0; r < height - 2; r++) {
            var inside = null;
            if (r < body.length) {
                inside = kit.ansiColor(textFg, bg) + kit.render(pad(' ' + body[r], inner)) + kit.ansiColor(fg, bg);
            } else if (opts.fill !== false || !ansi) {
                inside = kit.ansiColor(fg, bg) + repeat(' ', inner);
            }
            lines.push(inside === null ? null : kit.ansiColor(fg, bg) + b.charAt(5) + inside + b.charAt(5));
        }
        lines.push(borderLine(b.charAt(2), b.charAt(3), opts.footer, opts.footerColor, 'center'));

        // What lies past the screen's right or bottom edge is not drawn: a
        // terminal would wrap it onto the next row, or pin it to the last.
        var room = Math.max(0, cols() - col + 1);
        var out = '';
        if (ansi) {
            var shownRows = Math.min(lines.length, Math.max(0, rows() - row + 1));
            for (var k = 0; k < shownRows && room > 0; k++) {
                if (lines[k] === null) {
                    // the inside is left alone: only the two sides are drawn
                    out += '\x1b[' + (row + k) + ';' + col + 'H' + kit.ansiColor(fg, bg) + b.charAt(5);
                    if (width <= room) out += '\x1b[' + (row + k) + ';' + (col + width - 1) + 'H' + b.charAt(5);
                } else {
                    out += '\x1b[' + (row + k) + ';' + col + 'H' + clipShown(lines[k], room);
                }
            }
            out += kit.ansiReset() + '\x1b[' + Math.min(row + 1, rows()) + ';' + Math.min(col + 2, cols()) + 'H';
        } else {
            // a line that fills the last column would wrap on terminals that wrap at once
            for (var n = 0; n < lines.length; n++) out += repeat(' ', col - 1) + clipShown(lines[n], room - 1) + '\r\n';
        }
        kit.send(out);
    }

    // The first `room` characters of a drawn line, its color sequences all kept.
    function clipShown(line, room) {
        var out = '', shown = 0, m, re = /\x1b\[[0-9;]*[A-Za-z]|[\s\S]/g;
        while ((m = re.exec(line)) !== null) {
            if (m[0].length > 1) out += m[0];
            else if (shown < room) {
                out += m[0];
                shown++;
            }
        }
        return out;
    }

    // A pop-up in the middle of the screen with `text` (lines, pipe codes
    // allowed) that waits for a key. Options as for box (double border,
    // yellow on blue by default), plus keys (the keys that close it, case
    // not counted; any key when omitted) and prompt (shown in the bottom
    // border). Its lines are wrapped at words to fit the screen, and a text
    // taller than the screen is shown a page at a time, each page but the
    // last waiting for any key under texts.popupMore. Returns the key, as
    // listed in `keys`. What was under the pop-up comes back when it closes
    // (for ANSI callers whose screen the library knows).
    function popup(text, opts) {
        var under = kit.saveScreen();
        opts = opts || {};
        var ansi = kit.user.ansi;
        var prompt = opts.prompt === undefined ? 'Press a key' : String(opts.prompt);
        // As wide as the screen at most (without ANSI one column less, where
        // a full line would wrap) and never on the bottom row, so that no
        // terminal scrolls under it.
        var most = ansi ? cols() : cols() - 1;
        var page = Math.max(1, rows() - 3);
        var body = [];
        linesOf(text).forEach(function (l) { body = body.concat(wrap(l, Math.max(1, most - 4))); });
        var pages = [];
        for (var at = 0; at < body.length || pages.length === 0; at += page) pages.push(body.slice(at, at + page));
        var widest = stripPipes(prompt).length + 4;
        if (pages.length > 1) widest = Math.max(widest, stripPipes(texts.popupMore).length + 4);
        if (opts.title !== undefined) widest = Math.max(widest, stripPipes(opts.title).length + 4);
        body.forEach(function (l) { widest = Math.max(widest, stripPipes(l).length + 2); });
        var width = Math.min(most, widest + 2);
        var height = pages[0].length + 2;
        var col = Math.floor((cols() - width) / 2) + 1;
        var row = Math.floor((rows() - height) / 2) + 1;
        var o = {
            border: opts.border || 'double', title: opts.title, titleColor: opts.titleColor,
            color: opts.color === undefined ? 14 : opts.color,
            background: opts.background === undefined ? 1 : opts.background,
            textColor: opts.textColor === undefined ? 15 : opts.textColor,
            footerColor: opts.promptColor
        };
        var key = null;
        for (var p = 0; p < pages.length; p++) {
            var last = p === pages.length - 1;
            var said = last ? prompt : texts.popupMore;
            o.text = pages[p];
            o.footer = ansi ? said : '';
            box(col, row, width, height, o);
            // Without ANSI the prompt follows the box, and the answer ends its line.
            if (ansi) {
                // just after the prompt, which box() centred in the bottom border
                var shown = Math.min(stripPipes(said).length + 2, width - 2);
                var after = said === '' ? width - 3 : Math.floor((width - 2 - shown) / 2) + shown - 1;
                kit.gotoxy(col + 1 + after, row + height - 1);
            }
            else if (said !== '') kit.write(repeat(' ', col - 1) + said + ' ');
            key = waitKey(last ? hotKeys(opts.keys) : null);
            if (!ansi) kit.send('\r\n');
            if (key === null) break;
        }
        kit.restoreScreen(under);
        return key;
    }

    function waitKey(allowed) {
        for (;;) {
            var key = kit.getkey();
            if (key === null) return null;
            if (!allowed) return key;
            var h = hotKey(allowed, key);
            if (h !== null) return h;
        }
    }

    return {
        showFile: showFile, box: box, popup: popup, center: center, pad: pad,
        stripPipes: stripPipes, escapePipes: escapePipes, wrap: wrap,
        // for the other parts, not the door
        more: more, hotKeys: hotKeys
    };
})
