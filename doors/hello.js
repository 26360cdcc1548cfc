// hello.js - a tour of the door API. Try it locally: ../build/qova -L hello.js
detectTerminal();  // the screen's real size, and ANSI for a terminal that answers
cls();
writeln('|11╔══════════════════════════════════════╗');
writeln('|11║ |15Hello from qova!                     |11║');
writeln('|11╚══════════════════════════════════════╝|07');
writeln();
writeln('Welcome, |14' + user.name + '|07 (alias |14' + user.alias + '|07), node ' + user.node + '.');
writeln('Security level ' + user.level + ', ' + Math.floor(timeLeft() / 60) + ' minutes left, ' +
        (user.ansi ? 'ANSI colour on, ' : 'plain text, ') + user.cols + 'x' + user.rows + ' screen.');
writeln();
write('Colours: ');
for (var c = 1; c < 16; c++) write('|' + (c < 10 ? '0' : '') + c + '■');
writeln('|07');
writeln();

write('What should I call you? ');
var name = input({ max: 30, width: 30, value: user.alias, fg: 'white', bg: 'blue' });
writeln('Nice to meet you, |10' + (name || 'stranger') + '|07.');
writeln();

writeln('Press some keys (arrows and function keys have names); Q or Enter stops.');
for (;;) {
    var key = getkey();
    if (key === 'ENTER' || key === 'q' || key === 'Q') break;
    writeln('  you pressed |15' + (key.length === 1 && key < ' ' ? 'Ctrl-' + String.fromCharCode(key.charCodeAt(0) + 64) : key) + '|07');
}
writeln();
write('Leave a note in the sysop log? |15[y/N]|07 ');
if (getAnswer('YN', 'N') === 'Y') log(user.name + ' says hello from node ' + user.node);
writeln('Goodbye!');
