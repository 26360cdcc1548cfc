#!/usr/bin/env python3
"""Output: 16 MiB through cwrite in 4 KiB strings to an inherited socket,
with the local screen off (-N) and on (to /dev/null, where the host writes
the text converted to UTF-8), against a C writer sending the same 4 KiB
chunks (and, for the local screen, also converting and writing them to its
standard output as the host does) and Python 3's writer. The text is
art-like (56 letters then 8 box-drawing bytes in every 64); a plain-text row
(letters only) is shown too. Timed from the first byte to the last at the
reader, so start-up is left out.

Then the same 16 MiB through the runtime library's send(), A against B: the
library as built, which keeps what it sent for its model of the caller's
screen, and the same library with those lines taken out."""
import os, socket, subprocess, sys, tempfile, time

from benchlib import build_c, build_dir, door32, env_int, install_host, interleave, python_contender, row

TOTAL = 16 * 1024 * 1024
DOOR = ("var plain = __qova_args[0] === 'plain'; var s = ''; for (var i = 0; i < 4096; i++)"
        " s += plain || (i % 64) < 56 ? String.fromCharCode(97 + i % 26) : '\\xc4';\n"
        "for (var k = 0; k < 4096; k++) __n.cwrite(s);\n0\n")

# A door on the real library: the same text through send().
LIB_DOOR = ("var s = ''; for (var i = 0; i < 4096; i++)"
            " s += (i % 64) < 56 ? String.fromCharCode(97 + i % 26) : '\\xc4';\n"
            "for (var k = 0; k < 4096; k++) send(s);\n")

# What rawSend does for the screen model; the B side runs without it.
MODEL_LINES = """        shown.push(s);
        shownLength += s.length;
        if (shownLength > SHOWN_MAX || shown.length > SHOWN_PIECES) keepShown();
"""

def without_model(directory):
    path = os.path.join(directory, "lib", "qova.js")
    with open(path) as f:
        text = f.read()
    if MODEL_LINES not in text:
        sys.exit("bench/output.py: the screen model's lines are not in lib/qova.js; update MODEL_LINES")
    with open(path, "w") as f:
        f.write(text.replace(MODEL_LINES, ""))

def measure(cmd_for_fd, tmp):
    mine, theirs = socket.socketpair()
    with open(os.path.join(tmp, "DOOR32.SYS"), "w") as f:
        f.write(door32(theirs.fileno()))
    with open(os.devnull, "wb") as devnull:
        p = subprocess.Popen(cmd_for_fd(theirs.fileno()), cwd=tmp, pass_fds=[theirs.fileno()],
                             stdin=subprocess.DEVNULL, stdout=devnull)
    theirs.close()
    view = memoryview(bytearray(1 << 20))
    got, first = 0, None
    while got < TOTAL:
        n = mine.recv_into(view)
        if n == 0:
            break
        if first is None:
            first = time.perf_counter()
        got += n
    end = time.perf_counter()
    mine.close()
    if p.wait(timeout=60) != 0 or got != TOTAL:
        sys.exit(f"{cmd_for_fd(0)[0]}: exit {p.returncode}, {got} bytes")
    return (end - first) * 1e3

def main():
    build = build_dir()
    rounds = env_int("RUNS", 9)
    with tempfile.TemporaryDirectory() as tmp:
        base = build_c(tmp, "output_baseline")
        qova = install_host(tmp, build, DOOR)
        kinds = {
            "door -N": lambda fd: [qova, "-N", "door.js"],
            "door screen": lambda fd: [qova, "door.js"],
            "door -N plain": lambda fd: [qova, "-N", "door.js", "plain"],
            "c": lambda fd: [base, str(fd)],
            "c screen": lambda fd: [base, str(fd), "screen"],
            "c plain": lambda fd: [base, str(fd), "plain"],
            "py": lambda fd: python_contender("writer") + [str(fd)],
        }
        got = interleave(rounds, {k: (lambda k=k: measure(kinds[k], tmp)) for k in kinds}, warmup=1)
        row("output 16 MiB cwrite, -N", "ms", got["door -N"], got["c"], got["py"],
            target="<= 1.50x, < Python", digits=1)
        row("output 16 MiB cwrite, local screen", "ms", got["door screen"], got["c screen"],
            target="<= 1.10x", digits=1, note="local screen to /dev/null; the C writer converts to UTF-8 and writes it too")
        row("output 16 MiB cwrite, -N, plain text", "ms", got["door -N plain"], got["c plain"], digits=1)

        with_dir, bare_dir = os.path.join(tmp, "model"), os.path.join(tmp, "bare")
        lib_qova = install_host(with_dir, build, door=LIB_DOOR)
        bare_qova = install_host(bare_dir, build, door=LIB_DOOR)
        without_model(bare_dir)
        kinds = {
            "model": (lambda fd: [lib_qova, "-N", "door.js"], with_dir),
            "bare": (lambda fd: [bare_qova, "-N", "door.js"], bare_dir),
        }
        got = interleave(rounds, {k: (lambda k=k: measure(kinds[k][0], kinds[k][1])) for k in kinds}, warmup=1)
        row("output 16 MiB send(), screen model kept", "ms", got["model"], got["bare"], target="within noise of 1.00x",
            digits=1, note="the C column is the same library without the screen model's lines in rawSend")

if __name__ == "__main__":
    main()
