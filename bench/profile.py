#!/usr/bin/env python3
"""Profiles one of the door's hot paths with perf (or callgrind where perf
cannot sample) and prints the top of the report.

  python3 bench/profile.py output  [build]   256 MiB of cwrite in 4 KiB strings with -N
  python3 bench/profile.py screen  [build]   the same with the local screen to /dev/null
  python3 bench/profile.py echo    [build]   20000 one-byte round trips
  python3 bench/profile.py startup [build]   200 trivial door runs

PROFILER=callgrind uses valgrind instead of perf. The data file stays in
PROFILE_DIR (default: a fresh directory under /tmp) for perf report/annotate."""
import os, shutil, socket, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib import door32, install_host

OUTPUT = ("var s = ''; for (var i = 0; i < 4096; i++) s += (i % 64) < 56 ? String.fromCharCode(97 + i % 26) : '\\xc4';\n"
          "for (var k = 0; k < 65536; k++) __n.cwrite(s);\n0\n")  # 256 MiB
ECHO = "for (;;) { var s = __n.cread(10000); if (s === null) break; if (s !== '') __n.cwrite(s); }\n0\n"

def wrap(cmd, out_dir, name):
    if os.environ.get("PROFILER") == "callgrind":
        return ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_dir}/{name}.callgrind", *cmd]
    return ["perf", "record", "-q", "-F", "4999", "-g", "-o", f"{out_dir}/{name}.perf.data", "--", *cmd]

def with_socket(tmp, cmd, drive, stdout=subprocess.DEVNULL):
    mine, theirs = socket.socketpair()
    with open(os.path.join(tmp, "DOOR32.SYS"), "w") as f:
        f.write(door32(theirs.fileno()))
    p = subprocess.Popen(cmd, cwd=tmp, pass_fds=[theirs.fileno()], stdin=subprocess.DEVNULL, stdout=stdout)
    theirs.close()
    drive(mine)
    mine.close()
    p.wait(timeout=600)

def drain(sock):
    buf = memoryview(bytearray(1 << 20))
    while sock.recv_into(buf):
        pass

def echo(sock, trips=20000):
    time.sleep(0.5)  # the profiler starts
    for _ in range(trips):
        sock.sendall(b"x")
        sock.recv(16)

def main():
    what = sys.argv[1] if len(sys.argv) > 1 else "output"
    build = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "build")
    out_dir = os.environ.get("PROFILE_DIR") or tempfile.mkdtemp(prefix="qova-profile-")
    os.makedirs(out_dir, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="qova-profile-install-")
    try:
        if what in ("output", "screen"):
            qova = install_host(tmp, build, OUTPUT)
            cmd = [qova, "-N", "door.js"] if what == "output" else [qova, "door.js"]
            with open(os.devnull, "wb") as devnull:
                with_socket(tmp, wrap(cmd, out_dir, what), drain, devnull)
        elif what == "echo":
            qova = install_host(tmp, build, ECHO)
            with_socket(tmp, wrap([qova, "-N", "door.js"], out_dir, what), echo)
        elif what == "startup":
            qova = install_host(tmp, build, "0\n")
            script = f"for i in $(seq 200); do {qova} -N {tmp}/door.js || exit 1; done"
            subprocess.check_call(wrap(["sh", "-c", script], out_dir, what), cwd=tmp, stdout=subprocess.DEVNULL)
        else:
            sys.exit(__doc__)
    finally:
        shutil.rmtree(tmp)
    if os.environ.get("PROFILER") == "callgrind":
        report = ["callgrind_annotate", f"{out_dir}/{what}.callgrind"]
    else:
        report = ["perf", "report", "-i", f"{out_dir}/{what}.perf.data", "--stdio", "--no-children",
                  "--sort", "dso,symbol", "-g", "none", "--percent-limit", "0.7"]
    print(f"# {' '.join(report)}")
    lines = subprocess.run(report, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.splitlines()
    print("\n".join(l for l in lines if l.strip() and not l.startswith("#"))[:6000])

if __name__ == "__main__":
    main()
