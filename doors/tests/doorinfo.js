// doorinfo.js: what a sysop sees when "it doesn't work".

test('shows the session, the terminal and the keys', function () {
    var c = door('../doorinfo.js', { hostArgs: ['-A'], rows: 25, cols: 80 });
    c.waitFor('Key tester');
    ['DOOR32.SYS', 'Tester', 'socket', 'telnet', '80 columns x 25 rows', '-A'].forEach(function (shown) {
        assert(c.find(shown) !== null || c.localScreen().indexOf(shown) >= 0, shown + ' is shown');
    });
    c.key('UP');
    c.waitFor('1B 5B 41');
    c.send('q');
    c.send('Q');
    c.waitFor('Bye.');
    assertEqual(c.waitForExit(), 0);
});
