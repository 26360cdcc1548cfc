#!/usr/bin/env python3
"""File reading: a 64 MiB text file of 80-byte lines read by a door with
freadln (line by line) and with one readfile, against a C getline loop and
cat into /dev/null. Runs are interleaved; prints medians, lines/s, MB/s and
the ratios to the baselines, and the engine's own floor for the line loop
(the same number of native calls that return no string)."""
import os, statistics, subprocess, sys, tempfile, time

from benchlib import build_c, install_host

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

def timed(cmd, cwd=None, stdout=subprocess.DEVNULL):
    t0 = time.perf_counter()
    rc = subprocess.call(cmd, stdin=subprocess.DEVNULL, stdout=stdout, cwd=cwd)
    dt = time.perf_counter() - t0
    if rc != 0:
        sys.exit(f"{cmd[0]} exited with {rc}")
    return dt

def log_of(d):
    with open(os.path.join(d, "QOVA.LOG")) as f:
        last = f.read().splitlines()[-1]
    os.remove(os.path.join(d, "QOVA.LOG"))
    return last[20:]

def main():
    global BUILD
    BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(os.environ.get("RUNS", "7"))
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "lines.txt")
        lines, size = make_file(data)
        base = build_c(tmp, "files_baseline")
        d_ln = install(tmp, "freadln", FREADLN_JS)
        d_rf = install(tmp, "readfile", READFILE_JS)
        d_calls = install(tmp, "calls", CALLS_JS)
        cases = {
            "freadln": ([os.path.join(d_ln, "qova"), "-N", "door.js", data], d_ln),
            "readfile": ([os.path.join(d_rf, "qova"), "-N", "door.js", data], d_rf),
            "calls": ([os.path.join(d_calls, "qova"), "-N", "door.js", data, str(lines)], d_calls),
            "getline": ([base, data], None),
            "cat": (["cat", data], None),
        }
        times = {k: [] for k in cases}
        for _ in range(runs):
            for name, (cmd, cwd) in cases.items():
                times[name].append(timed(cmd, cwd))
                if name == "freadln" and log_of(d_ln) != f"{lines} {size}":
                    sys.exit("freadln read the wrong amount")
                if name == "readfile" and log_of(d_rf) != str(size):
                    sys.exit("readfile read the wrong amount")
                if name == "calls" and log_of(d_calls) != f"{lines} {size}":
                    sys.exit("the call loop ran the wrong number of times")
        med = {k: statistics.median(v) for k, v in times.items()}
        mb = size / 1e6
        for name in cases:
            t = med[name]
            print(f"files  {name:8s} median {t*1e3:8.1f} ms  {lines/t/1e6:6.2f} M lines/s  {mb/t:8.1f} MB/s")
        print(f"files  freadln/getline {med['freadln']/med['getline']:.2f} (target <= 4.00)  "
              f"readfile/cat {med['readfile']/med['cat']:.2f}  "
              f"({runs} runs each, {lines} lines of {LINE} bytes)")
        print(f"files  engine floor: {lines} native calls without a string take "
              f"{med['calls']/med['getline']:.2f}x the getline loop")
        print(f"BENCH\tfiles: freadln through 64 MiB (median)\t{med['freadln']*1e3:.1f}\tms\tC getline loop\t{med['getline']*1e3:.1f}\tratio <= 4.00")
        print(f"BENCH\tfiles: readfile of 64 MiB (median)\t{med['readfile']*1e3:.1f}\tms\tcat\t{med['cat']*1e3:.1f}\tnone set")

if __name__ == "__main__":
    main()
