// Menus longer than the screen, or than the area the door gives them,
// scroll inside their own rows; a plain list pages with the more prompt.
var MENU = 'fit/menus.js';

function nth(c, n) {
    for (var t = 0; t < 5000; t += 50) {
        var seen = c.screen().split('\n').filter(function (l) { return /got: /.test(l); });
        if (seen.length >= n) return JSON.parse(seen[n - 1].slice(seen[n - 1].indexOf('got: ') + 5));
        sleep(50);
    }
    fail('no result ' + n + ' on the screen:\n' + c.screen());
}

// Waits until `want` is the lit item (white on blue at column `col`) and
// returns its row.
function lit(c, want, col) {
    var found = null;
    for (var t = 0; t < 5000; t += 20) {
        found = null;
        var rows = c.screen().split('\n');
        for (var r = 1; r <= rows.length; r++) {
            if (c.cell(r, col).bg === 1) {
                found = { row: r, text: rows[r - 1].slice(col - 1).replace(/[ v^]*$/, '') };
                break;
            }
        }
        if (found && found.text === want) return found.row;
        sleep(20);
    }
    fail('waited for ' + want + ' to be lit, saw ' + JSON.stringify(found) + ':\n' + c.screen());
}

// The rows the menu's items take, from `first` on: [row, text] pairs.
function shown(c, first, last, col) {
    var out = [];
    for (var r = first; r <= last; r++) out.push(c.row(r).slice(col - 1).replace(/ *[v^]? *$/, ''));
    return out;
}

test('a 40-item menu scrolls in the rows under its header', function () {
    [{ cols: 80, rows: 25 }, { cols: 40, rows: 25 }, { cols: 132, rows: 43 }].forEach(function (s) {
        var size = s.cols + 'x' + s.rows + ': ';
        var c = door(MENU, { args: ['here'], cols: s.cols, rows: s.rows });
        var area = Math.min(40, s.rows - 2);   // from the row under the header to the bottom
        lit(c, 'Item 1', 2);
        assertEqual(c.row(1), '=== The Armoury ===', size + 'the header');
        var first = [];
        for (var k = 1; k <= area; k++) first.push(' Item ' + k);
        assertEqual(shown(c, 3, 2 + area, 1).join(','), first.join(','), size + 'the first items');
        if (area < 40) {
            assert(/v$/.test(c.row(2 + area)), size + 'a sign of more below: ' + c.row(2 + area));
            assert(!/\^$/.test(c.row(3)), size + 'nothing above');
        }
        c.key('END');
        var row = lit(c, 'Item 40', 2);
        assertEqual(row, 2 + area, size + 'the last item at the bottom of the area');
        if (area < 40) assert(/\^$/.test(c.row(3)), size + 'a sign of more above: ' + c.row(3));
        c.key('HOME');
        lit(c, 'Item 1', 2);
        // every item in turn, lit and on the screen, the header still there
        for (k = 2; k <= 40; k++) {
            c.key('DOWN');
            row = lit(c, 'Item ' + k, 2);
            assert(row >= 3 && row <= 2 + area, size + 'Item ' + k + ' inside the area, row ' + row);
        }
        assertEqual(c.row(1), '=== The Armoury ===', size + 'the header after the walk');
        c.key('DOWN');                                   // round to the first again
        lit(c, 'Item 1', 2);
        // a page moves the bar as many items as the area has rows, and stops at the ends
        var at = 1;
        /** @type {Array<['PGDN' | 'PGUP', number]>} */
        var pages = [['PGDN', area], ['PGDN', area], ['PGUP', -area]];
        pages.forEach(function (p) {
            c.key(p[0]);
            at = Math.max(1, Math.min(40, at + p[1]));
            lit(c, 'Item ' + at, 2);
        });
        c.key('ENTER');
        assertEqual(nth(c, 1), at - 1, size + 'the index chosen');
    });
});

test('a menu given a height keeps to it, above the door\'s footer', function () {
    var c = door(MENU, { args: ['placed'], cols: 40 });
    lit(c, 'Item 1', 6);
    assertEqual(shown(c, 4, 13, 5)[9], ' Item 10', 'ten rows');
    assertEqual(c.row(14), '', 'nothing under the area');
    assertEqual(c.row(15), 'Footer stays');
    c.key('UP');                                         // round to the last
    assertEqual(lit(c, 'Item 40', 6), 13);
    assertEqual(shown(c, 4, 13, 5).join(','), [31, 32, 33, 34, 35, 36, 37, 38, 39, 40].map(function (n) {
        return ' Item ' + n;
    }).join(','));
    c.key('PGUP');
    assertEqual(lit(c, 'Item 30', 6), 13, 'a page up keeps the bar\'s place');
    c.key('UP');
    assertEqual(lit(c, 'Item 29', 6), 12);
    assertEqual(c.row(15), 'Footer stays');
    assertEqual(c.row(1), '=== The Armoury ===');
    c.key('ENTER');
    assertEqual(nth(c, 1), 28);
});

test('without ANSI a long list pages with the more prompt', function () {
    var c = door(MENU, { args: ['here'], ansi: false, answers: false });
    c.waitForPrompt(/More: Yes, No, Continuous/);
    assert(c.find('23) Item 23') && !c.find('24) Item 24'), 'a screen of items:\n' + c.screen());
    c.send(' ');
    c.waitForPrompt('Your choice:');
    assert(c.find('40) Item 40'), 'the rest');
    c.line('35');
    assertEqual(nth(c, 1), 34);

    // a number typed at the prompt starts the answer
    c = door(MENU, { args: ['here'], ansi: false, answers: false });
    c.waitForPrompt(/Continuous/);
    c.send('7');
    c.waitForPrompt('Your choice: 7');
    c.key('ENTER');
    assertEqual(nth(c, 1), 6);
});
