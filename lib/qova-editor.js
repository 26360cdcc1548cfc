// qova runtime library, message editor part: a full-screen editor for ANSI
// callers and a line editor otherwise. Loaded on first use; its value is a
// function that gets the library's services and returns its exports.
(function (kit) {
    'use strict';

    var user = kit.user, send = kit.send, getkey = kit.getkey, texts = kit.texts;
    var repeat = kit.repeat, printable = kit.printable;

    // Save, Abort or Continue; the input part comes in with this one, so
    // nothing is compiled while the editor's screen is up.
    var getAnswer = kit.part('qova-input').getAnswer;
    var pad = kit.part('qova-screen').pad;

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

    // The message so far, as the library keeps it should the call end.
    function draft(lines) {
        var text = finished(lines);
        return { kind: 'editor', text: text, lines: text === '' ? [] : text.split('\n') };
    }

    // The text of the "message is full" line, with the lines refused.
    function fullText(dropped) {
        return texts.editorFull + (dropped > 0 ? ' ' + dropped + (dropped === 1 ? ' line' : ' lines') + ' not taken.' : '');
    }

    // Lets the caller write a message of up to opts.lines lines of
    // opts.width characters, starting from opts.text. Returns the text
    // (lines joined with "\n"), or null when the caller aborts.
    function editor(opts) {
        opts = opts || {};
        var most = opts.lines > 0 ? Math.floor(opts.lines) : 50;
        // No wider than the screen: the full-screen editor writes from the
        // first column, the line editor after each line's number.
        var room = user.cols - 1 - (user.ansi ? 0 : String(most).length + 2);
        var width = Math.max(1, Math.min(opts.width > 0 ? Math.floor(opts.width) : 79, room));
        var lines = opts.text ? wrapText(opts.text, width).slice(0, most) : [''];
        var was = kit.typing(null);
        try {
            return user.ansi ? editFull(lines, width, most, opts) : editLines(lines, width, most, opts);
        } finally {
            kit.typing(was);
        }
    }

    var EDITOR_KEYS = { '\x01': 'HOME', '\x05': 'END', '\x19': 'DELLINE', '\x1a': 'SAVE' };

    function editFull(L, width, most, opts) {
        var TOP = 4;
        var visible = Math.max(1, Math.min(most, user.rows - TOP));
        var status = TOP + visible;
        var r = L.length - 1, c = L[r].length, top = 0;
        var saved = kit.colors();
        kit.typing(function () { return draft(L); });
        // At the last line a new line is refused, and so is the text typed
        // after it (a paste goes on), until the caller moves or deletes:
        // nothing is glued onto the last line. `dropped` counts the lines
        // refused, `counted` whether the one being refused is counted yet.
        var refusing = false, counted = true, dropped = 0, told = false;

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

        // The status line says so; the bell rings once for each refusal.
        function refuse(enter, typed) {
            var first = !refusing, was = dropped;
            refusing = typed || enter;
            if (enter) counted = false;
            else if (typed && !counted) {
                dropped++;
                counted = true;
            }
            if (first || dropped !== was) {
                told = true;
                send((first ? '\x07' : '') + '\x1b[' + status + ';1H' +
                     kit.render('|12' + pad(fullText(dropped), user.cols - 1)) + kit.ansiColor(7, 0) + place());
            }
        }

        var help = '|14Ctrl-Z|07 save   |14Esc|07 save or abort   |14Ctrl-Y|07 delete line   ' + most + ' lines of ' + width;
        if (user.cols < 80) help = '|14^Z|07 save  |14Esc|07 save/abort  |14^Y|07 delete line';
        // The whole editor; again after the door redrew its screen.
        function drawAll() {
            kit.cls();
            var title = opts.title === undefined ? 'Message editor' : String(opts.title);
            var bar = (' ' + title).slice(0, user.cols);
            send(kit.ansiColor(15, 1) + '\x1b[1;1H' + bar + repeat(' ', user.cols - bar.length) + kit.ansiColor(7, 0) +
                 '\x1b[2;1H' + kit.render(pad(help, user.cols - 1)) + '\x1b[3;1H' + kit.render('|08') + repeat('\xc4', width) +
                 kit.ansiColor(7, 0) + drawFrom(top) + place());
        }
        drawAll();
        kit.onShow(drawAll);
        for (;;) {
            var key = getkey();
            if (key === null) continue;
            if (EDITOR_KEYS.hasOwnProperty(key)) key = EDITOR_KEYS[key];
            if (key === 'ENTER' && L.length >= most) {
                refuse(true, false);
                continue;
            }
            if (refusing && printable(key)) {
                refuse(false, true);
                continue;
            }
            if (told) {
                send('\x1b[' + status + ';1H\x1b[K' + place());
                refusing = told = false;
                counted = true;
                dropped = 0;
            }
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
                if (!wrapAt(r)) { undo(true); continue; }
                out = simple ? (c === L[r].length ? key : lineAt(r)) : drawFrom(br);
                if (simple && c === L[r].length) { send(out); continue; }
            } else if (key === 'ENTER') {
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
                    if (!wrapAt(br - 1)) { undo(false); continue; }
                    out = drawFrom(br - 1);
                }
            } else if (key === 'DELETE') {
                if (c < L[r].length) {
                    L[r] = L[r].slice(0, c) + L[r].slice(c + 1);
                    out = lineAt(r);
                } else if (r + 1 < L.length) {
                    L[r] += L[r + 1];
                    L.splice(r + 1, 1);
                    if (!wrapAt(br)) { undo(false); continue; }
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

        // A change that needs a line the message has not got; a character
        // typed refuses those after it as well.
        function undo(typed) {
            L = before;
            r = br;
            c = bc;
            refuse(false, typed);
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
        // `typing`: the line being typed; `carry`: the start of the next one.
        var carry = '', typing = '', told = false;
        kit.typing(function () { return draft(L.concat([typing || carry])); });
        var k;
        for (k = 0; k < L.length; k++) kit.writeln(number(k) + L[k]);
        function number(i) {
            var n = String(i + 1);
            return repeat(' ', String(most).length - n.length) + n + ': ';
        }
        for (;;) {
            // A full message takes no more lines, only commands: pasted lines
            // are refused one by one and none of their letters answers a question.
            var full = L.length >= most;
            if (full && !told) kit.writeln('|12' + fullText(0) + '|07 |15/S|07 saves, |15/A|07 aborts, |15/L|07 lists.');
            told = full;
            if (full) carry = '';
            kit.write(full ? '|15/S|07, |15/A|07 or |15/L|07: ' : number(L.length));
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
            if (full) send('\x07');
            else L.push(got.text);
        }

        // One line with echo; a word that runs past the width goes on to the
        // next line. Backspace on an empty line reopens the line before (null).
        function readLine(start, w, lines) {
            typing = start;
            send(typing);
            for (;;) {
                var key = getkey();
                if (key === null) continue;
                if (key === 'ENTER') {
                    send('\r\n');
                    return typed(typing, '');
                }
                if (key === 'BACKSPACE' || key === 'DELETE' || key === 'LEFT') {
                    if (typing.length > 0) {
                        typing = typing.slice(0, -1);
                        send('\b \b');
                    } else if (lines.length > 0) {
                        carry = lines.pop();
                        send('\r\n');
                        return null;
                    }
                    continue;
                }
                if (!printable(key)) continue;
                if (typing.length < w) {
                    typing += key;
                    send(key);
                    continue;
                }
                if (key === ' ') {
                    send('\r\n');
                    return typed(typing, '');
                }
                var sp = typing.lastIndexOf(' ');
                var word = sp > 0 ? typing.slice(sp + 1) : '';
                send(repeat('\b', word.length) + repeat(' ', word.length) + '\r\n');
                return typed(sp > 0 ? typing.slice(0, sp) : typing, word + key);
            }
        }

        function typed(text, next) {
            typing = '';
            return { text: text, carry: next };
        }
    }

    return { editor: editor };
})
