#!/usr/bin/env python3
"""Output rate: 16 MiB through cwrite in 4 KiB strings to an inherited
socket, with the local screen off (-N) and on (into /dev/null), against a C
writer sending the same bytes. The text is art-like (56 letters then 8
box-drawing bytes in every 64); a plain-text run (letters only) is shown
too. Timed from the first byte to the last at the reader, so start-up is
left out; runs are interleaved; prints MB/s and the ratios."""
import os, socket, statistics, subprocess, sys, tempfile, time

from benchlib import build_c, install_host

TOTAL = 16 * 1024 * 1024
DOOR = ("var plain = __qova_args[0] === 'plain'; var s = ''; for (var i = 0; i < 4096; i++)"
        " s += plain || (i % 64) < 56 ? String.fromCharCode(97 + i % 26) : '\\xc4';\n"
        "for (var k = 0; k < 4096; k++) __n.cwrite(s);\n0\n")

def door32(fd):
    return f"2\r\n{fd}\r\n38400\r\nBench BBS\r\n1\r\nBench\r\nBench\r\n50\r\n60\r\n1\r\n1\r\n"

def measure(cmd_for_fd, cwd, tmp):
    mine, theirs = socket.socketpair()
    with open(os.path.join(tmp, "DOOR32.SYS"), "w") as f:
        f.write(door32(theirs.fileno()))
    with open(os.devnull, "wb") as devnull:
        p = subprocess.Popen(cmd_for_fd(theirs.fileno()), cwd=cwd, pass_fds=[theirs.fileno()],
                             stdin=subprocess.DEVNULL, stdout=devnull)
    theirs.close()
    buf = bytearray(1 << 20)
    view = memoryview(buf)
    got = 0
    first = None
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
    return TOTAL / (end - first) / 1e6

def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(os.environ.get("RUNS", "7"))
    with tempfile.TemporaryDirectory() as tmp:
        base = build_c(tmp, "output_baseline")
        install_host(tmp, build, DOOR)
        qova = os.path.join(tmp, "qova")
        kinds = {
            "door -N": lambda fd: [qova, "-N", "door.js"],
            "door, local screen to /dev/null": lambda fd: [qova, "door.js"],
            "C writer": lambda fd: [base, str(fd)],
            "door -N, plain text": lambda fd: [qova, "-N", "door.js", "plain"],
        }
        rates = {k: [] for k in kinds}
        for _ in range(runs):
            for name, cmd in kinds.items():
                rates[name].append(measure(cmd, tmp, tmp))
        med = {k: statistics.median(v) for k, v in rates.items()}
        c = med["C writer"]
        print(f"output   C writer {c:.0f} MB/s  door -N {med['door -N']:.0f} MB/s ratio {med['door -N']/c:.2f} "
              f"(target >= 0.25)  door with local screen {med['door, local screen to /dev/null']:.0f} MB/s "
              f"ratio {med['door, local screen to /dev/null']/c:.2f}  (16 MiB in 4 KiB strings, median of {runs})")
        print(f"output   plain text: door -N {med['door -N, plain text']:.0f} MB/s ratio {med['door -N, plain text']/c:.2f}")
        print(f"BENCH\toutput: cwrite rate, -N\t{med['door -N']:.0f}\tMB/s\tC writer\t{c:.0f}\tratio >= 0.25")
        print(f"BENCH\toutput: cwrite rate, local screen on\t{med['door, local screen to /dev/null']:.0f}\tMB/s\tC writer\t{c:.0f}\tnone set")

if __name__ == "__main__":
    main()
