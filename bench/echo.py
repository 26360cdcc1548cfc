#!/usr/bin/env python3
"""Echo round trip: a driver holds one end of a socket pair; a door that loops
cread/cwrite holds the other, inherited through DOOR32.SYS. One-byte round
trips, interleaved with a C echo loop on the same kind of inherited socket;
prints the medians, the 99th percentiles and the ratio of the medians.
The driver runs on one processor and both echo programs on another, so both
pay the same cross-processor wake-up (left to the scheduler, whichever program
shares the driver's processor would win by a factor of five)."""
import os, socket, statistics, subprocess, sys, tempfile, time

from benchlib import build_c, install_host

DOOR = "for (;;) { var s = __n.cread(10000); if (s === null) break; if (s !== '') __n.cwrite(s); }\n0\n"

def door32(fd):
    return f"2\r\n{fd}\r\n38400\r\nBench BBS\r\n1\r\nBench\r\nBench\r\n50\r\n60\r\n1\r\n1\r\n"

def quantile(xs, q):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(q * len(xs)))]

def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    trips = int(os.environ.get("TRIPS", "2000"))
    with tempfile.TemporaryDirectory() as tmp:
        base = build_c(tmp, "echo_baseline")
        install_host(tmp, build, DOOR)
        door_mine, door_theirs = socket.socketpair()
        with open(os.path.join(tmp, "DOOR32.SYS"), "w") as f:
            f.write(door32(door_theirs.fileno()))
        base_mine, base_theirs = socket.socketpair()
        cpus = sorted(os.sched_getaffinity(0))
        pin = None
        if len(cpus) >= 2:
            os.sched_setaffinity(0, {cpus[0]})
            pin = lambda: os.sched_setaffinity(0, {cpus[1]})
        procs = [
            subprocess.Popen([os.path.join(tmp, "qova"), "-N", "door.js"], cwd=tmp, pass_fds=[door_theirs.fileno()],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, preexec_fn=pin),
            subprocess.Popen([base, str(base_theirs.fileno())], pass_fds=[base_theirs.fileno()],
                             stdin=subprocess.DEVNULL, preexec_fn=pin),
        ]
        door_theirs.close()
        base_theirs.close()
        times = {"door": [], "c": []}
        ends = (("door", door_mine), ("c", base_mine))
        for i in range(trips + 200):  # the first 200 of each warm up
            for name, sock in ends:
                t0 = time.perf_counter_ns()
                sock.sendall(b"x")
                if sock.recv(16) != b"x":
                    sys.exit(f"echo {name}: unexpected reply")
                if i >= 200:
                    times[name].append(time.perf_counter_ns() - t0)
        for _, sock in ends:
            sock.close()
        for p in procs:
            p.wait(timeout=30)
        md, mc = statistics.median(times["door"]), statistics.median(times["c"])
        print(f"echo     door median {md/1e3:.1f} us p99 {quantile(times['door'], 0.99)/1e3:.1f} us  "
              f"C loop median {mc/1e3:.1f} us p99 {quantile(times['c'], 0.99)/1e3:.1f} us  "
              f"ratio {md/mc:.2f} (target <= 2.00, {trips} one-byte round trips each)")
        print(f"BENCH\techo: one-byte round trip (median)\t{md/1e3:.1f}\tus\tC echo loop\t{mc/1e3:.1f}\tratio <= 2.00")

if __name__ == "__main__":
    main()
