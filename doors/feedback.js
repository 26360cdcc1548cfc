// feedback.js - callers write to the sysop: a topic from a menu, a short
// form and a message. Each message is added to feedback.txt beside this
// door, newest last, for the sysop to read.
//
//   ../build/qova -L feedback.js

var FILE = session.doorDir + 'feedback.txt';
var TOPICS = [
    { text: 'A comment about the board', key: 'C' },
    { text: 'Something is broken', key: 'B' },
    { text: 'A door or file I would like', key: 'R' },
    { text: 'A question for the sysop', key: 'Q' },
    { text: 'Leave without writing', key: 'X' }
];

detectTerminal();
cls();
writeln('|11Feedback to the sysop|07');
writeln('|08' + new Array(22).join('─') + '|07');
writeln();
writeln('What would you like to write about?');
writeln();
var topic = menu(TOPICS, { x: 3 });
if (topic < 0 || TOPICS[topic].key === 'X') {
    writeln('Maybe next time. Goodbye!');
    exit(0);
}

// The form: one field a line, moved between with Up, Down, Tab and Enter.
/** @type {Array<{ label: string, max: number, width: number, value: string, hint?: string, format?: 'date' }>} */
var fields = [
    { label: 'Subject', max: 60, width: 40, value: '' },
    { label: 'Reach me at', max: 60, width: 40, value: '', hint: 'e-mail, or leave it empty' },
    { label: 'Next call', max: 10, width: 10, value: '', format: 'date', hint: 'MM/DD/YYYY' }
];

function askForm() {
    writeln();
    writeln('|07Fill in the form' + (user.ansi ? ' (|15Up|07/|15Down|07, |15Esc|07 leaves):' : ':'));
    writeln();
    if (!user.ansi) {
        for (var k = 0; k < fields.length; k++) {
            var f = fields[k];
            write('|14' + f.label + '|07' + (f.hint ? ' (' + f.hint + ')' : '') + ': ');
            f.value = input({ max: f.max, value: f.value, format: f.format });
        }
        return true;
    }
    // draw every field first, then edit them in place; on a narrow screen
    // the fields are narrower (their text scrolls) and hints that do not fit are left out
    for (var i = 0; i < fields.length; i++) {
        var field = fields[i];
        field.width = Math.min(field.width, user.cols - 13);
        var hint = field.hint && 12 + field.width + 2 + field.hint.length < user.cols ? field.hint : '';
        write('|14' + pad(field.label, 12) + '|07');
        color('white', 'blue');
        write(pad(field.value.slice(0, field.width), field.width));
        reset();
        writeln(hint ? '  |08' + hint + '|07' : '');
    }
    var at = 0;
    for (;;) {
        // the cursor to the field's line: the form ends on the line below the last field
        send('\x1b[' + (fields.length - at) + 'A\r\x1b[12C');
        var got = input({ max: fields[at].max, width: fields[at].width, value: fields[at].value,
                          fg: 'white', bg: 'blue', format: fields[at].format, form: true });
        fields[at].value = got.value;
        send('\x1b[' + (fields.length - at) + 'B\r');
        if (got.key === 'ESC') return false;
        if (got.key === 'UP' || got.key === 'BACKTAB') at = (at + fields.length - 1) % fields.length;
        else if (got.key === 'ENTER' && at === fields.length - 1) return true;
        else at = (at + 1) % fields.length;
    }
}

if (!askForm()) {
    writeln('Nothing was sent. Goodbye!');
    exit(0);
}

var text = '';
for (;;) {
    var written = editor({ lines: 20, width: 72, text: text,
                           title: 'To the sysop: ' + (fields[0].value || TOPICS[topic].text) });
    if (written === null || written === '') {
        writeln('Nothing was sent. Goodbye!');
        exit(0);
    }
    text = written;
    writeln();
    write('Send it? |15[Y]|07es, |15[E]|07dit, |15[Q]|07uit: ');
    var answer = getAnswer('YEQ', 'Y');
    if (answer === 'Q') {
        writeln('Nothing was sent. Goodbye!');
        exit(0);
    }
    if (answer === 'Y') break;
}

var when = new Date();
var entry = '=== ' + when.toISOString().slice(0, 16).replace('T', ' ') + ' from ' + user.name +
            ' (node ' + user.node + ')\n' +
            'Topic:   ' + TOPICS[topic].text + '\n' +
            'Subject: ' + fields[0].value + '\n' +
            (fields[1].value ? 'Reply:   ' + fields[1].value + '\n' : '') +
            (fields[2].value ? 'Back on: ' + fields[2].value + '\n' : '') +
            '\n' + text + '\n\n';
var saved = updateFile(FILE, function (old) { return old + entry; });
log(saved ? user.name + ' left feedback: ' + fields[0].value : 'Could not save feedback from ' + user.name + ' (' + fileError() + '): ' + fields[0].value);
writeln(saved ? '|10Thank you! The sysop will read it soon.|07' : '|12Sorry, your message could not be saved; the sysop has been told.|07');
flushKeys();
pause();
