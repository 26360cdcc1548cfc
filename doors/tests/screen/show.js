// Shows the file named by the first argument with the options in the second
// (JSON), then the result; for the tests of showFile. With a third argument
// it first waits for a key, so that keys typed with it are already there.
if (args[2]) getkey();
var r = showFile(args[0], JSON.parse(args[1] || '{}'));
writeln('result=[' + r + ']');
getkey();
