// The library's model of the caller's screen against the emulated terminal
// itself, cell by cell, after a door sent a mix of codes.
var KIT = 'fixtures/screens.js';

// CP437 bytes the mix shows, as the terminal decodes them.
var GLYPHS = { 0xc9: '\u2554', 0xcd: '\u2550', 0xbb: '\u2557', 0xb0: '\u2591', 0xb1: '\u2592', 0xb2: '\u2593',
               0x82: '\u00e9', 0x81: '\u00fc' };

// The first cell where the model and the terminal differ, or null.
function difference(c, model) {
    var cur = c.cursor();
    if (cur.row !== model.cursor.row || cur.col !== model.cursor.col) {
        return 'cursor: terminal ' + JSON.stringify(cur) + ', model ' + JSON.stringify(model.cursor);
    }
    for (var r = 1; r <= model.rows; r++) {
        for (var k = 1; k <= model.cols; k++) {
            var m = model.cells[r - 1][k - 1], t = c.cell(r, k);
            var ch = m[0] < 0x80 ? String.fromCharCode(m[0]) : GLYPHS[m[0]] || '?';
            var want = [ch, m[1], m[2], m[3], m[4], m[5], m[6]].join(' ');
            var got = [t.char, t.fg, t.bg, t.bold, t.blink, t.underline, t.reverse].join(' ');
            if (want !== got) return 'row ' + r + ' col ' + k + ': terminal [' + got + '], model [' + want + ']';
        }
    }
    return null;
}

test('the model matches the terminal cell for cell after a mix of codes', function () {
    [[25, 80], [25, 40], [43, 132]].forEach(function (size) {
        var c = door(KIT, { args: ['mix'], rows: size[0], cols: size[1] });
        var text = null;
        for (var t = 0; t < 100 && !text; t++) {
            sleep(50);
            text = readFile('fixtures/model.json');
        }
        assert(text, 'the door wrote its model');
        var model = JSON.parse(text);
        assertEqual(model.rows + 'x' + model.cols, size.join('x'), 'the size the terminal gave');
        assertEqual(JSON.stringify(model.sco[1]), JSON.stringify(model.sco[0]), 'CSI u brings back the cursor of CSI s');
        // the door's last bytes may still be on their way
        var diff = difference(c, model);
        for (t = 0; t < 40 && diff !== null; t++) {
            sleep(50);
            diff = difference(c, model);
        }
        assertEqual(diff, null, size.join('x'));
        c.send('x');
        assertEqual(c.waitForExit(), 0);
        writeFile('fixtures/model.json', '');
    });
});
