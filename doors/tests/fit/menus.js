// A door for the tests of long menus: 40 items under a header, at the
// cursor (args[0] 'here') or placed in a 10-row area above a footer
// ('placed'); the choice is written as "got: <JSON>".
function show(v) { writeln('got: ' + JSON.stringify(v)); }

detectTerminal();
var items = [];
for (var k = 1; k <= 40; k++) items.push('Item ' + k);
cls();
writeln('|15=== The Armoury ===|07');
writeln('Pick an item:');
if (args[0] === 'placed') {
    gotoxy(1, 15);
    write('Footer stays');
    show(menu(items, { x: 5, y: 4, height: 10 }));
} else {
    show(menu(items));
}
