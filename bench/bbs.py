#!/usr/bin/env python3
"""The test BBS: time from a caller's connect to the door's first byte, against
the same door started directly on an inherited socket pair (what the BBS adds:
accepting, the telnet negotiation round trip, the dropfile and the start);
and the peak resident memory of one door idle at a prompt (hello.js through
the BBS), against a C program idle with a Duktape heap on its socket, with
the figure a sysop needs: the memory each more node costs."""
import os, re, shutil, socket, statistics, subprocess, sys, tempfile, threading, time

from benchlib import build_c

# What a quick client answers to the BBS's opening offers: DO ECHO, DO SGA,
# WILL NAWS and an 80x25 window.
ANSWERS = bytes([255, 253, 1, 255, 253, 3, 255, 251, 31, 255, 250, 31, 0, 80, 0, 25, 255, 240])
MIB = 1024 * 1024

def door32(fd, node_dir):
    path = os.path.join(node_dir, "DOOR32.SYS")
    with open(path, "w") as f:
        f.write(f"2\r\n{fd}\r\n115200\r\nBench BBS\r\n1\r\nBench\r\nBench\r\n10\r\n60\r\n1\r\n1\r\n")
    return path

def first_data(sock, want=b""):
    """Reads until a data byte (after telnet commands) arrives, or until `want`
    shows in the data; returns the data seen."""
    data, state = bytearray(), 0
    while True:
        chunk = sock.recv(4096)
        if not chunk:
            sys.exit("bbs: connection closed before the door wrote")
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

class Bbs:
    def __init__(self, tmp, door, nodes=4):
        self.proc = subprocess.Popen([os.path.join(tmp, "qova-bbs"), "--port", "0", "--nodes", str(nodes),
                                      "--dir", os.path.join(tmp, "nodes"), door],
                                     cwd=tmp, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        m = re.search(r" listening on 127\.0\.0\.1:(\d+)", line)
        if not m:
            sys.exit(f"bbs: no listening line: {line!r}")
        self.port = int(m.group(1))
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line)
                self.cond.notify_all()

    def wait_line(self, pattern, timeout=10):
        with self.cond:
            end = time.monotonic() + timeout
            while True:
                for line in self.lines:
                    m = re.search(pattern, line)
                    if m:
                        return m
                left = end - time.monotonic()
                if left <= 0 or not self.cond.wait(left):
                    sys.exit(f"bbs: no console line like {pattern!r}")

    def stop(self):
        self.proc.send_signal(2)
        self.proc.wait(timeout=30)

def memory(pid):
    """Peak resident (VmHWM), and private memory (what one more such process costs), in bytes."""
    with open(f"/proc/{pid}/status") as f:
        hwm = int(re.search(r"VmHWM:\s+(\d+) kB", f.read()).group(1)) * 1024
    private = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith(("Private_Clean:", "Private_Dirty:")):
                private += int(line.split()[1]) * 1024
    return hwm, private

def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(os.environ.get("RUNS", "100"))
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    with tempfile.TemporaryDirectory() as tmp:
        base = build_c(tmp, "idle_baseline", "-lduktape")
        for exe in ("qova", "qova-bbs"):
            shutil.copy(os.path.join(build, exe), tmp)
        shutil.copytree(os.path.join(build, "lib"), os.path.join(tmp, "lib"))
        shutil.copytree(os.path.join(root, "doors"), os.path.join(tmp, "doors"))
        door = os.path.join(tmp, "first.js")
        with open(door, "w") as f:
            f.write("send('x');\n")
        direct_dir = os.path.join(tmp, "direct")
        os.makedirs(direct_dir)

        # Connect to first byte, interleaved with the direct start.
        bbs = Bbs(tmp, door)
        t_bbs, t_direct = [], []
        for _ in range(runs):
            t0 = time.perf_counter()
            with socket.create_connection(("127.0.0.1", bbs.port)) as s:
                s.sendall(ANSWERS)
                first_data(s)
                t_bbs.append(time.perf_counter() - t0)
            mine, theirs = socket.socketpair()
            drop = door32(theirs.fileno(), direct_dir)
            with open(os.path.join(direct_dir, "door.log"), "w") as log:
                t0 = time.perf_counter()
                p = subprocess.Popen([os.path.join(tmp, "qova"), "-D", drop, door], cwd=direct_dir,
                                     pass_fds=[theirs.fileno()], stdin=subprocess.DEVNULL, stdout=log)
                theirs.close()
                if mine.recv(1) != b"x":
                    sys.exit("bbs: the direct door wrote nothing")
                t_direct.append(time.perf_counter() - t0)
            mine.close()
            p.wait(timeout=30)
        bbs.stop()
        mb, md = statistics.median(t_bbs), statistics.median(t_direct)
        print(f"bbs      connect to first byte median {mb*1e3:.2f} ms  door started directly {md*1e3:.2f} ms  "
              f"ratio {mb/md:.2f} ({runs} calls each)")
        print(f"BENCH\tbbs: connect to door's first byte (median)\t{mb*1e3:.3f}\tms\t"
              f"same door started directly\t{md*1e3:.3f}\tnone set")

        # An idle door: hello.js waiting for the caller's name.
        bbs = Bbs(tmp, os.path.join(tmp, "doors", "hello.js"))
        door_mem = []
        for _ in range(3):
            with socket.create_connection(("127.0.0.1", bbs.port)) as s:
                s.sendall(ANSWERS)
                first_data(s, b"What should I call you?")
                port = s.getsockname()[1]
                pid = int(bbs.wait_line(rf":{port} door started, pid (\d+)").group(1))
                time.sleep(0.3)
                door_mem.append(memory(pid))
        bbs.stop()
        base_mem = []
        for _ in range(3):
            mine, theirs = socket.socketpair()
            p = subprocess.Popen([base, str(theirs.fileno())], pass_fds=[theirs.fileno()], stdin=subprocess.DEVNULL)
            theirs.close()
            time.sleep(0.3)
            base_mem.append(memory(p.pid))
            mine.close()
            p.wait(timeout=30)
        hwm, private = max(m[0] for m in door_mem), max(m[1] for m in door_mem)
        bhwm = max(m[0] for m in base_mem)
        print(f"bbs      idle door (hello.js at a prompt): peak resident {hwm/MIB:.2f} MiB (target < 4 MiB), "
              f"private {private/MIB:.2f} MiB, so about {int(1024 * MIB / private)} idle nodes per GiB; "
              f"idle Duktape heap in C {bhwm/MIB:.2f} MiB, ratio {hwm/bhwm:.2f}")
        print(f"BENCH\tbbs: idle door peak resident memory\t{hwm/MIB:.2f}\tMiB\t"
              f"idle Duktape heap in C\t{bhwm/MIB:.2f}\tvalue < 4 MiB")

if __name__ == "__main__":
    main()
