#!/usr/bin/env python3
"""Echo round trip: a driver holds one end of a socket pair; a door that loops
cread/cwrite holds the other, inherited through DOOR32.SYS, as a caller's
telnet socket is. Its rivals echo on the same kind of inherited socket: a C
blocking recv/send loop and Python 3's. Every round each echo program takes a
batch of one-byte round trips, in a fresh random order; the p50 and p99 of
each batch are that round's figures. Nothing is pinned, so each round trip
pays the wake-ups a real caller's does."""
import os, socket, subprocess, sys, tempfile, time

from benchlib import build_c, build_dir, door32, env_int, install_host, interleave, python_contender, quantile, row

DOOR = "for (;;) { var s = __n.cread(10000); if (s === null) break; if (s !== '') __n.cwrite(s); }\n0\n"

def main():
    build = build_dir()
    rounds, batch = env_int("RUNS", 20), env_int("TRIPS", 500)
    with tempfile.TemporaryDirectory() as tmp:
        base = build_c(tmp, "echo_baseline")
        install_host(tmp, build, DOOR)
        ends, procs = {}, []
        def start(name, cmd_for_fd, cwd=None):
            mine, theirs = socket.socketpair()
            fd = theirs.fileno()
            if name == "door":
                with open(os.path.join(tmp, "DOOR32.SYS"), "w") as f:
                    f.write(door32(fd))
            procs.append(subprocess.Popen(cmd_for_fd(fd), cwd=cwd, pass_fds=[fd],
                                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL))
            theirs.close()
            ends[name] = mine
        start("door", lambda fd: [os.path.join(tmp, "qova"), "-N", "door.js"], tmp)
        start("c", lambda fd: [base, str(fd)])
        start("py", lambda fd: python_contender("echo_loop") + [str(fd)])

        def trips(name):
            sock, times = ends[name], []
            for _ in range(batch):
                t0 = time.perf_counter_ns()
                sock.sendall(b"x")
                if sock.recv(16) != b"x":
                    sys.exit(f"echo {name}: unexpected reply")
                times.append((time.perf_counter_ns() - t0) / 1e3)
            return quantile(times, 0.5), quantile(times, 0.99)

        got = interleave(rounds, {n: (lambda n=n: trips(n)) for n in ends}, warmup=1)
        for sock in ends.values():
            sock.close()
        for p in procs:
            p.wait(timeout=30)
        for i, q in ((0, "p50"), (1, "p99")):
            pick = {n: [v[i] for v in got[n]] for n in got}
            row(f"echo round trip {q} ({batch} trips a round)", "us", pick["door"], pick["c"], pick["py"],
                target="<= 1.10x, <= 1.00x of Python" if q == "p50" else "<= 1.50x", digits=1)

if __name__ == "__main__":
    main()
