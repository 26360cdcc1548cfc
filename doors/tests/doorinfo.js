// doorinfo.js: what a sysop sees when "it doesn't work".

test('shows the session, the terminal and the keys', function () {
    var c = door('../doorinfo.js', { hostArgs: ['-A'], rows: 25, cols: 80 });
    c.waitFor('Key tester');
    ['DOOR32.SYS', 'Tester', 'socket', 'telnet', '-A'].forEach(function (shown) {
        assert(c.find(shown) !== null || c.localScreen().indexOf(shown) >= 0, shown + ' is shown');
    });
    // Each value says where it came from; DOOR32.SYS has no line for the rows.
    var screen = c.localScreen().replace(/\x1b\[[\d;]*m/g, '');
    ['Tester (DOOR32.SYS line 7, the alias (-A))', '10 (DOOR32.SYS line 8)', '(DOOR32.SYS line 9, in minutes)',
     'yes (DOOR32.SYS line 10)', '24 rows (default: DOOR32.SYS has no rows line)',
     '80 columns x 25 rows (detected: the terminal\'s answer)'].forEach(function (shown) {
        assert(screen.indexOf(shown) >= 0, shown + ' is shown');
    });
    c.key('UP');
    c.waitFor('1B 5B 41');
    c.send('q');
    c.send('Q');
    c.waitFor('Bye.');
    assertEqual(c.waitForExit(), 0);
});
