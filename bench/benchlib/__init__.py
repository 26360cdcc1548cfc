"""Shared set-up for the benchmarks: a temporary install of the built host, C
baselines compiled from bench/*.c, interleaved rounds and the table rows.

Every benchmark runs its contenders (our door, the C program doing the same
job with the same system calls, and Python 3 where there is one) in rounds:
each contender once per round, in a fresh random order, so that a burst of
load from elsewhere falls on all of them alike. A ratio is the median of the
per-round ratios (ours / C); [min..max] of those ratios shows the noise.
Nothing is pinned to a processor: a BBS does not pin its doors either."""
import json, os, random, re, resource, shutil, statistics, subprocess, sys, time

BENCH_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PY_DIR = os.path.join(BENCH_DIR, "py")
MIB = 1024 * 1024

def build_dir():
    return os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")

def env_int(name, default):
    return int(os.environ.get(name, str(default)))

def install_host(directory, build, lib_js=None, door="\n"):
    """Copies the built executable into `directory` (made if missing), with a
    lib/qova.js holding `lib_js` (the built library, with the parts it loads
    on demand, when None) and a door.js; returns the executable's path."""
    os.makedirs(os.path.join(directory, "lib"), exist_ok=True)
    shutil.copy(os.path.join(build, "qova"), directory)
    lib = os.path.join(directory, "lib", "qova.js")
    if lib_js is not None:
        with open(lib, "w") as f:
            f.write(lib_js)
    else:
        built = os.path.join(build, "lib")
        for name in os.listdir(built):
            if name.endswith(".js"):
                shutil.copy(os.path.join(built, name), os.path.join(directory, "lib", name))
    with open(os.path.join(directory, "door.js"), "w") as f:
        f.write(door)
    return os.path.join(directory, "qova")

def build_c(directory, name, *libs):
    """Compiles bench/<name>.c into `directory`; returns the program's path."""
    out = os.path.join(directory, name)
    subprocess.check_call(["cc", "-O2", "-o", out, os.path.join(BENCH_DIR, name + ".c"), *libs])
    return out

def python_contender(name):
    """The command line that runs bench/py/<name>.py with this Python 3."""
    return [sys.executable, "-S", os.path.join(PY_DIR, name + ".py")]

def timed(cmd, cwd=None):
    """Runs `cmd` to its end with no input and output thrown away; returns the
    milliseconds it took, and stops the benchmark when it fails."""
    t0 = time.perf_counter()
    rc = subprocess.call(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, cwd=cwd)
    dt = time.perf_counter() - t0
    if rc != 0:
        sys.exit(f"{cmd[0]} exited with {rc}")
    return dt * 1e3

def door32(fd, baud=38400):
    return f"2\r\n{fd}\r\n{baud}\r\nBench BBS\r\n1\r\nBench\r\nBench\r\n50\r\n60\r\n1\r\n1\r\n"

def raise_fd_limit(want):
    """Raises the soft descriptor limit towards `want` (never past the hard
    limit); returns the soft limit now in force."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < want:
        soft = want if hard == resource.RLIM_INFINITY else min(want, hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    return soft

def quantile(xs, q):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(q * len(xs)))]

def interleave(rounds, contenders, warmup=0):
    """Runs each contender (name -> function returning one figure) once per
    round in a fresh random order; returns name -> figures, one per round,
    leaving out the first `warmup` rounds."""
    names = list(contenders)
    got = {n: [] for n in names}
    for r in range(warmup + rounds):
        random.shuffle(names)
        for n in names:
            v = contenders[n]()
            if r >= warmup:
                got[n].append(v)
    return got

def row(figure, unit, ours, c=None, py=None, target="", digits=2, note=""):
    """Prints one table row. `ours`, `c` and `py` are per-round figures of the
    same rounds (lower is better); the ratio is ours/C per round."""
    def med(xs):
        return statistics.median(xs) if xs else None
    r = {"figure": figure, "unit": unit, "digits": digits, "target": target, "note": note,
         "ours": med(ours), "c": med(c), "py": med(py), "rounds": len(ours)}
    if c:
        ratios = [a / b for a, b in zip(ours, c) if b]
        r.update(ratio=statistics.median(ratios), rmin=min(ratios), rmax=max(ratios))
    if py:
        r["py_ratio"] = statistics.median(a / b for a, b in zip(ours, py) if b)
    print("BENCH\t" + json.dumps(r), flush=True)

# What a quick telnet client answers to the test BBS's opening offers: DO ECHO,
# DO SGA, WILL NAWS with an 80x25 window, and WONT TERMINAL-TYPE.
TELNET_ANSWERS = bytes([255, 253, 1, 255, 253, 3, 255, 251, 31, 255, 250, 31, 0, 80, 0, 25, 255, 240, 255, 252, 24])

def first_data(sock, want=b""):
    """Reads until a data byte (after telnet commands) arrives, or until `want`
    shows in the data; returns the data seen."""
    data, state = bytearray(), 0
    while True:
        chunk = sock.recv(4096)
        if not chunk:
            sys.exit("connection closed before the door wrote")
        for b in chunk:
            if state == 0:
                if b == 255: state = 1
                else: data.append(b)
            elif state == 1:
                state = 2 if b in (251, 252, 253, 254) else 3 if b == 250 else 0
            elif state == 2:
                state = 0
            elif state == 3:
                state = 4 if b == 255 else 3
            else:
                state = 0 if b == 240 else 3
        if data and (not want or want in data):
            return bytes(data)

def memory(pid):
    """Peak resident (VmHWM) and private memory (Private_Clean + Private_Dirty,
    what one more such process costs), in bytes."""
    with open(f"/proc/{pid}/status") as f:
        hwm = int(re.search(r"VmHWM:\s+(\d+) kB", f.read()).group(1)) * 1024
    private = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith(("Private_Clean:", "Private_Dirty:")):
                private += int(line.split()[1]) * 1024
    return hwm, private
