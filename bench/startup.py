#!/usr/bin/env python3
"""Start-up to exit: a trivial door run (a runtime library whose completion
value is 0) against a C program that creates a Duktape heap and evaluates one
line; then the same with a 1 MiB runtime library (1 MiB of small functions,
compiled but not called, then 0) against the C program reading, compiling
and calling the same file; then an empty door with the real runtime library
against the C program reading and compiling the same lib/qova.js."""
import os, tempfile

from benchlib import build_c, build_dir, env_int, install_host, interleave, row, timed

def big_library(size=1024 * 1024):
    parts, n, total = [], 0, 0
    while total < size - 64:
        line = f"function pad{n:06d}(a, b) {{ var s = 'line {n:06d}'; return a + b * {n % 97} + s.length; }}\n"
        parts.append(line)
        total += len(line)
        n += 1
    return "".join(parts) + "0\n"

def main():
    build = build_dir()
    rounds = env_int("RUNS", 200)
    with tempfile.TemporaryDirectory() as tmp:
        base = build_c(tmp, "startup_baseline", "-lduktape")
        small, big = os.path.join(tmp, "small"), os.path.join(tmp, "big")
        install_host(small, build, "0\n")
        install_host(big, build, big_library())
        lib = os.path.join(big, "lib", "qova.js")
        door = lambda d: [os.path.join(d, "qova"), "-N", os.path.join(d, "door.js")]
        got = interleave(rounds, {
            "door": lambda: timed(door(small), small),
            "c": lambda: timed([base], small),
        }, warmup=5)
        row("start-up to exit", "ms", got["door"], got["c"], target="<= 1.10x", digits=3)
        got = interleave(env_int("BIG_RUNS", 15), {
            "door": lambda: timed(door(big), big),
            "c": lambda: timed([base, lib], big),
        }, warmup=2)
        row(f"start-up, 1 MiB library ({os.path.getsize(lib)} B)", "ms", got["door"], got["c"],
            target="<= 1.05x", digits=2)
        # An empty door with the real runtime library (which compiles no part
        # for it) against a heap that compiles the same qova.js.
        real = os.path.join(tmp, "real")
        install_host(real, build)
        got = interleave(env_int("REAL_RUNS", 100), {
            "door": lambda: timed(door(real), real),
            "c": lambda: timed([base, os.path.join(real, "lib", "qova.js"), "compile"], real),
        }, warmup=3)
        row("start-up, empty door with the real library", "ms", got["door"], got["c"], target="<= 1.10x", digits=3,
            note="C: a heap that compiles the same lib/qova.js")

if __name__ == "__main__":
    main()
