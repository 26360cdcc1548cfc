// The 1-minute warning of a two-minute call, inside a menu, a field and the
// editor: once it is gone the screen is as it was. The doors' clocks run ten
// times as fast, so the callers wait six seconds together, through the door
// in fixtures/screens.js.
var KIT = 'fixtures/screens.js';

function snap(c) {
    var rows = c.screen().split('\n'), cells = [];
    for (var r = 1; r <= rows.length; r++) {
        var line = [];
        for (var k = 1; k <= 80; k++) line.push(c.cell(r, k).fg + '/' + c.cell(r, k).bg);
        cells.push(line.join(' '));
    }
    return JSON.stringify({ rows: rows, cells: cells, cursor: c.cursor() });
}

function becomes(c, want, message) {
    for (var t = 0; t < 60; t++) {
        if (snap(c) === want) return;
        sleep(50);
    }
    assertEqual(snap(c), want, message);
}

test('the time warning leaves a menu, a field and the editor as they were', function () {
    // the menu's warning goes by itself after 30 of its seconds (3 real
    // ones); the others stay until a key
    var menu = door(KIT, { args: ['menu', '{"style":{"seconds":30}}'], minutes: 2, clock: 10 });
    var field = door(KIT, { args: ['field', '{"style":{"seconds":0}}'], minutes: 2, clock: 10 });
    var editor = door(KIT, { args: ['editor', '{"style":{"seconds":0}}'], minutes: 2, clock: 10 });
    menu.waitFor('Leave port');
    menu.key('DOWN');
    for (var t = 0; t < 100 && menu.cell(7, 4).bg !== 4; t++) sleep(50);
    field.waitForPrompt('Ship name:');
    field.send('abc');
    field.waitForPrompt('Ship name: abc');
    editor.waitFor('Ctrl-Z save');
    editor.send('log');
    editor.waitForPrompt('log');
    var before = [snap(menu), snap(field), snap(editor)];

    var at = menu.waitFor('You have 1 minute left', 15000);
    assertEqual(at.row, 25, 'on the bottom row');
    menu.waitForGone('You have 1 minute left', 8000);
    becomes(menu, before[0], 'the menu once the warning went by itself');
    menu.key('DOWN', 'ENTER');
    menu.waitFor('got: 2');

    field.waitFor('You have 1 minute left', 10000);
    field.key('END');
    becomes(field, before[1], 'the field after a key');
    field.line('d');
    field.waitFor('got: "abcd"');

    editor.waitFor('You have 1 minute left', 10000);
    editor.key('END');
    becomes(editor, before[2], 'the editor after a key');
    editor.send('!');
    editor.key('CTRL-Z');
    editor.waitFor('got: "log!"');
});
