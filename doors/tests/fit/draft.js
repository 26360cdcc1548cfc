// A door whose exit handler keeps what the caller was typing when the call
// ended: in a field (args[0] 'field'), a plain menu ('menu') or the message
// editor.
atexit(function (reason, code, partial) {
    writeText(session.doorDir + 'draft.json', JSON.stringify({ reason: reason, partial: partial }));
});
if (args[0] === 'field') {
    write('Name: ');
    input({ max: 40 });
} else if (args[0] === 'menu') {
    menu(['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j']);  // ten items: the number is typed
} else {
    editor({ lines: 10, width: 30 });
}
