#!/usr/bin/env python3
"""The screen model: how long the runtime library takes to build its model of
a full 80x25 screen of ANSI art (every cell a CP437 block or line character,
the colours changing every one to four cells, about 12 KB) from what it sent.
Measured inside the real host with the built library: a local door (-L -N,
a DOOR.SYS of 25 rows) clears the screen, sends the art and asks for the
model, 50 times a run; the figure is the mean of the 50, one per run."""
import os, tempfile

from benchlib import build_dir, env_int, install_host, interleave, row, timed

DOOR = r"""
var seed = 12345;
function next() { seed = (seed * 16807) % 2147483647; return seed; }
var art = '';
for (var r = 0; r < 25; r++) {
    art += '\x1b[' + (r + 1) + ';1H';
    var width = r === 24 ? 79 : 80, c = 0;
    while (c < width) {
        var f = next() % 16, n = 1 + next() % 4;
        art += '\x1b[0;' + (f > 7 ? '1;' : '') + (30 + f % 8) + ';' + (40 + next() % 8) + 'm';
        for (var k = 0; k < n && c < width; k++, c++) art += String.fromCharCode(0xb0 + next() % 48);
    }
}
var RUNS = 50, total = 0;
for (var i = 0; i < RUNS; i++) {
    cls();
    send(art);
    var t0 = ticks();
    var m = screenModel();
    total += ticks() - t0;
    if (!m || m.rows !== 25 || m.cols !== 80) throw new Error('no model of 80x25');
}
writeText(session.doorDir + 'figure.txt', String(total / RUNS));
"""

def door_sys(rows):
    lines = [""] * 36
    lines[0], lines[3], lines[9], lines[14], lines[17] = "COM0:", "1", "Bench", "50", "3600"
    lines[19], lines[20] = "GR", str(rows)
    return "\r\n".join(lines) + "\r\n"

def main():
    build = build_dir()
    rounds = env_int("RUNS", 9)
    with tempfile.TemporaryDirectory() as tmp:
        qova = install_host(tmp, build, door=DOOR)
        with open(os.path.join(tmp, "DOOR.SYS"), "w") as f:
            f.write(door_sys(25))
        figure = os.path.join(tmp, "figure.txt")

        def once():
            timed([qova, "-L", "-N", "-DDOOR.SYS", "door.js"], cwd=tmp)
            with open(figure) as f:
                return float(f.read())

        got = interleave(rounds, {"model": once}, warmup=1)
        row("screen model of a full 80x25 ANSI screen", "ms", got["model"], target="<= 5 ms", digits=2,
            note="built from what the library sent after a clear screen, in the real host; mean of 50 per round;"
                 f" rounds [{min(got['model']):.2f}..{max(got['model']):.2f}] ms")

if __name__ == "__main__":
    main()
