#!/usr/bin/env python3
"""The door server under load: qova-bbs --config with an echo door and 1,000
callers at once (CALLERS), half of them a linked system's rlogin callers from
127.0.0.1, half telnet callers.

First the echo round trip of a telnet caller whose terminal is an xterm
(relayed by the server, which translates between UTF-8 and CP437) against
one whose terminal is ANSI (the door has the socket itself), and of that
ANSI caller through a C program that passes bytes on unchanged (the floor of
any relay: bench/relay_baseline.c), in interleaved rounds, with no other
callers. Then the callers connect one after another
while all the earlier ones stay connected; for each, the time from connect
to the door's first output. Then, with every caller idle in the door, the
private memory of the qova-bbs process over the callers, and the same echo
rounds again with all of them connected.

One door takes at most 999 nodes, so the echo door is in the configuration
twice under two names: the rlogin callers ask for "echo2" by terminal type,
the telnet callers choose "echo" from the door menu (one more round trip of
the caller's own, in their connect time). Run as root, the doors run as
nobody. PROFILE_DIR=DIR records the server with perf during each set of echo
rounds and prints the top of each report."""
import os, re, shutil, socket, subprocess, sys, tempfile, threading, time

from benchlib import (build_c, build_dir, env_int, first_data, interleave, memory, quantile, raise_fd_limit, row)

DOOR = "write('ready> ');\nfor (;;) send(getkey());\n"
READY = b"ready> "
SECRET = "bench secret"
IAC, SB, SE, WILL, DO = 255, 250, 240, 251, 253
ECHO, SGA, TTYPE, NAWS = 1, 3, 24, 31

def telnet_answers(terminal):
    """A quick client's answers to the server's opening offers, sent before
    they arrive: DO ECHO, DO SGA, an 80x25 window and the terminal type."""
    return bytes([IAC, DO, ECHO, IAC, DO, SGA, IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE,
                  IAC, WILL, TTYPE, IAC, SB, TTYPE, 0]) + terminal.encode() + bytes([IAC, SE])

def rlogin_request(name):
    return b"\0" + name.encode() + b"\0" + SECRET.encode() + b"\0xtrn=echo2/38400\0"

class Server:
    def __init__(self, tmp, config):
        self.proc = subprocess.Popen([os.path.join(tmp, "qova-bbs"), "--config", config], cwd=tmp,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True)
        self.ports, self.lines = {}, []
        while len(self.ports) < 2:
            line = self.proc.stdout.readline()
            if not line:
                sys.exit("door_server: qova-bbs ended at start:\n" + "".join(self.lines))
            self.lines.append(line)
            m = re.search(r"listening on 127\.0\.0\.1:(\d+) for (\w+) callers", line)
            if m:
                self.ports[m.group(2)] = int(m.group(1))
        self.started = 0
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        for line in self.proc.stdout:
            if " door started" in line:
                self.started += 1
            elif "started" not in line and "connected" not in line and "window" not in line:
                self.lines.append(line)

    def stop(self):
        self.proc.send_signal(2)
        try:
            self.proc.wait(timeout=120)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

def install(build, tmp, callers):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for exe in ("qova", "qova-bbs"):
        shutil.copy(os.path.join(build, exe), tmp)
    shutil.copytree(os.path.join(build, "lib"), os.path.join(tmp, "lib"))
    with open(os.path.join(tmp, "echo.js"), "w") as f:
        f.write(DOOR)
    got = subprocess.run([os.path.join(tmp, "qova-bbs"), "--hash-secret"], input=SECRET + "\n",
                         stdout=subprocess.PIPE, text=True, check=True).stdout
    secret_hash = got.split("\n")[0]
    run_as = ""
    if os.geteuid() == 0:
        # Doors never run as root: nobody must be able to read the install.
        run_as = 'run_as = "nobody"\n'
        for p in (tmp, os.path.join(tmp, "qova")):
            os.chmod(p, 0o755)
    rlogin = callers // 2
    telnet = callers - rlogin
    if rlogin > 999:
        sys.exit("door_server: at most 1998 callers (one door takes at most 999 nodes)")
    config = os.path.join(tmp, "server.toml")
    with open(config, "w") as f:
        f.write(f'[server]\nnodes_dir = "nodes"\n{run_as}'
                '[[listen]]\nprotocol = "rlogin"\naddress = "127.0.0.1"\nport = 0\n'
                '[[listen]]\nprotocol = "telnet"\naddress = "127.0.0.1"\nport = 0\n'
                # the telnet callers and the three echo callers (relayed, direct, through the C relay)
                f'[[door]]\nname = "echo"\nscript = "echo.js"\nnodes = {min(999, telnet + 3)}\n'
                f'[[door]]\nname = "echo2"\nscript = "echo.js"\nnodes = {max(1, rlogin)}\n'
                '[[system]]\nname = "Bench BBS"\ntag = "BENCH"\naddresses = ["127.0.0.1"]\n'
                f'secret_hash = "{secret_hash}"\nmax_callers = {max(1, rlogin)}\n')
    os.chmod(config, 0o600)
    return config

def telnet_caller(port, terminal):
    """A telnet caller in the echo door; returns the socket once the door's
    prompt has come."""
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.sendall(telnet_answers(terminal))
    first_data(s, b"Which door")
    s.sendall(b"1\r")
    first_data(s, READY)
    return s

def rlogin_caller(port, name):
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.sendall(rlogin_request(name))
    first_data(s, READY)
    return s

def trips(sock, batch):
    times = []
    for _ in range(batch):
        t0 = time.perf_counter_ns()
        sock.sendall(b"x")
        got = sock.recv(16)
        if got != b"x":
            sys.exit(f"door_server: echo gave {got!r}")
        times.append((time.perf_counter_ns() - t0) / 1e3)
    return quantile(times, 0.5), quantile(times, 0.99)

def profile_start(pid, name):
    out_dir = os.environ.get("PROFILE_DIR")
    if not out_dir:
        return None
    os.makedirs(out_dir, exist_ok=True)
    data = os.path.join(out_dir, name + ".perf.data")
    p = subprocess.Popen(["perf", "record", "-q", "-F", "4999", "-g", "-o", data, "-p", str(pid)],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)  # perf is attached
    return p, data

def profile_end(prof):
    if not prof:
        return
    p, data = prof
    p.send_signal(2)
    p.wait(timeout=60)
    report = ["perf", "report", "-i", data, "--stdio", "--no-children", "--sort", "dso,symbol", "-g", "none",
              "--percent-limit", "1"]
    print(f"# {' '.join(report)}")
    lines = subprocess.run(report, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    print("\n".join(l for l in lines.splitlines() if l.strip() and not l.startswith("#"))[:6000])

def private_by_mapping(pid):
    """Private memory of `pid` in KiB: the [heap], other anonymous mappings
    (the stack among them), and file mappings (code and relocated data)."""
    parts, name = {"heap": 0, "anon": 0, "files": 0}, None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                path = fields[5] if len(fields) > 5 else ""
                name = "heap" if path == "[heap]" else "files" if path.startswith("/") else "anon"
            elif fields[0] in ("Private_Clean:", "Private_Dirty:"):
                parts[name] += int(fields[1])
    return parts

def cpu_seconds(pid):
    """User and system time `pid` has used so far, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

def main():
    build = build_dir()
    callers = env_int("CALLERS", 1000)
    rounds, batch = env_int("RUNS", 15), env_int("TRIPS", 300)
    limit = raise_fd_limit(2 * callers + 256)
    with tempfile.TemporaryDirectory() as tmp:
        config = install(build, tmp, callers)
        server = Server(tmp, config)
        socks, waits, floor_proc = [], {"rlogin": [], "telnet": []}, None
        try:
            # The relay's own cost first, with no other callers on the server.
            relayed = telnet_caller(server.ports["telnet"], "xterm")
            direct = telnet_caller(server.ports["telnet"], "ANSI")
            # The floor of any relay: a direct caller through a C program
            # that passes the bytes on unchanged.
            floor_proc = subprocess.Popen([build_c(tmp, "relay_baseline"), str(server.ports["telnet"])],
                                          stdout=subprocess.PIPE, text=True)
            floor = telnet_caller(int(floor_proc.stdout.readline()), "ANSI")
            prof = profile_start(server.proc.pid, "door_server-alone")
            alone = interleave(rounds, {"relayed": lambda: trips(relayed, batch),
                                        "direct": lambda: trips(direct, batch),
                                        "floor": lambda: trips(floor, batch)}, warmup=1)
            profile_end(prof)
            idle = private_by_mapping(server.proc.pid)
            cpu0 = cpu_seconds(server.proc.pid)
            for i in range(callers):
                kind = "rlogin" if i % 2 == 0 else "telnet"
                t0 = time.perf_counter()
                if kind == "rlogin":
                    s = rlogin_caller(server.ports["rlogin"], f"caller{i}")
                else:
                    s = telnet_caller(server.ports["telnet"], "ANSI")
                waits[kind].append((time.perf_counter() - t0) * 1e3)
                socks.append(s)
            cpu = cpu_seconds(server.proc.pid) - cpu0
            time.sleep(1.5)  # every door waits at its prompt
            if server.started < callers + 3:
                sys.exit(f"door_server: {server.started} doors started for {callers} callers and 3:\n"
                         + "".join(server.lines[-20:]))
            private = memory(server.proc.pid)[1]
            parts = private_by_mapping(server.proc.pid)
            prof = profile_start(server.proc.pid, "door_server")
            got = interleave(rounds, {"relayed": lambda: trips(relayed, batch),
                                      "direct": lambda: trips(direct, batch),
                                      "floor": lambda: trips(floor, batch)}, warmup=1)
            profile_end(prof)
        finally:
            for s in socks:
                s.close()
            if floor_proc:
                floor_proc.kill()
                floor_proc.wait()
            server.stop()
        both = waits["rlogin"] + waits["telnet"]
        per = private / callers / 1024
        print(f"door_server  {callers} callers at once (descriptor limit {limit}): connect to first byte "
              f"p50 {quantile(both, 0.5):.2f} ms p99 {quantile(both, 0.99):.2f} ms max {max(both):.2f} ms "
              f"(rlogin p50 {quantile(waits['rlogin'], 0.5):.2f} p99 {quantile(waits['rlogin'], 0.99):.2f}, "
              f"telnet p50 {quantile(waits['telnet'], 0.5):.2f} p99 {quantile(waits['telnet'], 0.99):.2f}), "
              f"server CPU {cpu:.2f} s for the {callers} connects; "
              f"server private memory {private / 1048576:.2f} MiB, {per:.1f} KiB per caller "
              f"(KiB with 2 callers / with all: [heap] {idle['heap']} / {parts['heap']}, other anonymous "
              f"{idle['anon']} / {parts['anon']}, files {idle['files']} / {parts['files']})")
        row(f"door server, {callers} callers: connect to first byte p50", "ms", [quantile(both, 0.5)],
            target="reported")
        row(f"door server, {callers} callers: connect to first byte p99", "ms", [quantile(both, 0.99)],
            target="<= 50 ms")
        row(f"door server, {callers} callers: server memory per caller", "KiB", [per], digits=1,
            target="<= 32 KiB", note="private memory of qova-bbs with every caller idle in the door, over the callers")
        for label, res in (("no other callers", alone), (f"{callers} callers", got)):
            for i, q in ((0, "p50"), (1, "p99")):
                pick = {n: [v[i] for v in res[n]] for n in res}
                first = res is alone and q == "p50"
                row(f"door server, {label}: echo {q}, UTF-8 relay vs direct", "us", pick["relayed"],
                    pick["direct"], digits=1, target="<= 1.10x" if q == "p50" and res is got else "reported",
                    note="C column: a telnet caller with an ANSI terminal, whose door has the socket itself; "
                         "ours: an xterm caller, relayed through the server's UTF-8 translation" if first else "")
                if q == "p50":
                    row("  floor: a C relay of the direct caller vs direct", "us", pick["floor"], pick["direct"],
                        digits=1, target="reported",
                        note="ours column: the direct caller through bench/relay_baseline.c, which passes bytes on "
                             "unchanged with epoll_wait, recv and send" if first else "")
                    row("  UTF-8 relay vs that C relay", "us", pick["relayed"], pick["floor"], digits=1,
                        target="reported")

if __name__ == "__main__":
    main()
