// A door whose exit handler keeps what the caller was typing when the call
// ended: in a field (args[0] 'field') or in the message editor.
atexit(function (reason, code, partial) {
    writeText(session.doorDir + 'draft.json', JSON.stringify({ reason: reason, partial: partial }));
});
if (args[0] === 'field') {
    write('Name: ');
    input({ max: 40 });
} else {
    editor({ lines: 10, width: 30 });
}
