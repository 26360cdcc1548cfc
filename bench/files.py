#!/usr/bin/env python3
"""File reading: a 64 MiB text file of 80-byte lines read by a door with
freadln (line by line) and with one readfile, against a C getline loop (and
Python 3's line loop) and cat into /dev/null, with the engine's own floor for
the line loop (the same number of native calls that return no string)."""
import os, sys, tempfile

from benchlib import build_c, build_dir, env_int, install_host, interleave, python_contender, row, timed

SIZE = 64 * 1024 * 1024
LINE = 80

# Door code runs inside functions, where variables are fast locals.
FREADLN_JS = """(function (file) {
    var fopen = __n.fopen, freadln = __n.freadln;
    var h = fopen(file, 'r'), n = 0, b = 0, l;
    while ((l = freadln(h)) !== null) { n++; b += l.length + 1; }
    __n.fclose(h);
    __n.log(n + ' ' + b);
})(__qova_args[0]);
0
"""

# The engine's own floor for the freadln loop: the same number of native
# calls (ftell, which creates no string) and the same loop work.
CALLS_JS = """(function (file, lines) {
    var fopen = __n.fopen, ftell = __n.ftell;
    var h = fopen(file, 'r'), n = 0, b = 0, l;
    while (n < lines && (l = ftell(h)) !== null) { n++; b += l + 80; }
    __n.fclose(h);
    __n.log(n + ' ' + b);
})(__qova_args[0], +__qova_args[1]);
0
"""

READFILE_JS = """(function (file) {
    var s = __n.readfile(file);
    __n.log(s === null ? 'null' : String(s.length));
})(__qova_args[0]);
0
"""

def make_file(path):
    # Lines differ (a running number leads each), as in a real text file.
    filler = "The quick brown fox jumps over the lazy dog; pack my box with five dozen jugs"
    with open(path, "wb") as f:
        f.write("".join(f"{i:08d} {filler}"[: LINE - 1] + "\n" for i in range(SIZE // LINE)).encode())
    return SIZE // LINE, (SIZE // LINE) * LINE

def install(tmp, name, js):
    d = os.path.join(tmp, name)
    install_host(d, BUILD, js)
    return d

def log_of(d):
    with open(os.path.join(d, "QOVA.LOG")) as f:
        last = f.read().splitlines()[-1]
    os.remove(os.path.join(d, "QOVA.LOG"))
    return last[20:]

def main():
    global BUILD
    BUILD = build_dir()
    rounds = env_int("RUNS", 5)
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "lines.txt")
        lines, size = make_file(data)
        base = build_c(tmp, "files_baseline")
        d_ln = install(tmp, "freadln", FREADLN_JS)
        d_rf = install(tmp, "readfile", READFILE_JS)
        d_calls = install(tmp, "calls", CALLS_JS)
        checks = {"freadln": (d_ln, f"{lines} {size}"), "readfile": (d_rf, str(size)),
                  "calls": (d_calls, f"{lines} {size}")}
        cases = {
            "freadln": ([os.path.join(d_ln, "qova"), "-N", "door.js", data], d_ln),
            "readfile": ([os.path.join(d_rf, "qova"), "-N", "door.js", data], d_rf),
            "calls": ([os.path.join(d_calls, "qova"), "-N", "door.js", data, str(lines)], d_calls),
            "getline": ([base, data], None),
            "cat": (["cat", data], None),
            "py": (python_contender("lines") + [data], None),
        }
        def run(name):
            t = timed(*cases[name])
            if name in checks and log_of(checks[name][0]) != checks[name][1]:
                sys.exit(f"{name} read the wrong amount")
            return t
        got = interleave(rounds, {k: (lambda k=k: run(k)) for k in cases}, warmup=1)
        row("freadln 64 MiB of 80-byte lines", "ms", got["freadln"], got["getline"], got["py"],
            target="<= 4.00x", digits=1)
        row("  engine floor: as many calls, no string", "ms", got["calls"], got["getline"], digits=1,
            note="the same number of native calls returning a number, against the getline loop")
        row("readfile 64 MiB (C: cat)", "ms", got["readfile"], got["cat"], target="<= 4.00x", digits=1)

if __name__ == "__main__":
    main()
