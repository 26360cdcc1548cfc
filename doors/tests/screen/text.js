// The text helpers' answers, one per row.
[
    pad('|14ab||', 6) + '#', pad('abcdef', 3) + '#', pad('|12ab', 5, 'right') + '#', pad('ab', 5, 'center') + '#',
    center('|15abcd', 10) + '#', stripPipes('|14a||07b|24|99'), escapePipes('|07 a|b')
].forEach(function (s) { writeln(s); });
box(3, 2, 12, 4, { fill: false, color: 'lightred', background: 'green', title: 'A very long title' });
getkey();
