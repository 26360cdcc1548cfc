#!/usr/bin/env python3
"""Start-up time: a trivial door run (a runtime library whose completion value
is 0) against a minimal C program that creates a Duktape heap and evaluates
one line. Runs are interleaved; prints the medians and their ratio."""
import os, statistics, subprocess, sys, tempfile, time

from benchlib import build_c, install_host

def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(os.environ.get("RUNS", "300"))
    with tempfile.TemporaryDirectory() as tmp:
        base = build_c(tmp, "startup_baseline", "-lduktape")
        install_host(tmp, build, "0\n")
        host = [os.path.join(tmp, "qova"), "-N", os.path.join(tmp, "door.js")]
        devnull = subprocess.DEVNULL
        t_host, t_base = [], []
        for _ in range(runs):
            for cmd, out in ((host, t_host), ([base], t_base)):
                t0 = time.perf_counter()
                rc = subprocess.call(cmd, stdin=devnull, stdout=devnull, cwd=tmp)
                out.append(time.perf_counter() - t0)
                if rc != 0:
                    sys.exit(f"{cmd[0]} exited with {rc}")
        mh, mb = statistics.median(t_host), statistics.median(t_base)
        print(f"startup  door run median {mh*1e3:.3f} ms  baseline median {mb*1e3:.3f} ms  "
              f"ratio {mh/mb:.2f} (target <= 1.30, {runs} runs each)")
        print(f"BENCH\tstartup: door run (median)\t{mh*1e3:.3f}\tms\tC: Duktape heap, one eval\t{mb*1e3:.3f}\tratio <= 1.30")

if __name__ == "__main__":
    main()
