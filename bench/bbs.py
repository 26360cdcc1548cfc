#!/usr/bin/env python3
"""Many nodes: 500 callers on the test BBS (qova-bbs on 127.0.0.1) at once,
each left idle at doors/hello.js's first prompt. Callers connect one after
another while all the earlier ones stay connected; for each, the time from
connect to the door's first byte. Then the private memory of all the idle
doors, and from it the idle nodes per GiB. Where one BBS process serves fewer
nodes than asked for, the callers are shared among as many as it takes."""
import math, os, re, shutil, socket, statistics, subprocess, sys, tempfile, threading, time

from benchlib import MIB, TELNET_ANSWERS, build_dir, env_int, first_data, memory, quantile, raise_fd_limit, row

PROMPT = b"What should I call you?"

class Bbs:
    def __init__(self, tmp, door, nodes, name):
        self.proc = subprocess.Popen([os.path.join(tmp, "qova-bbs"), "--port", "0", "--nodes", str(nodes),
                                      "--dir", os.path.join(tmp, name), door],
                                     cwd=tmp, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        line = self.proc.stdout.readline()
        m = re.search(r" listening on 127\.0\.0\.1:(\d+)", line)
        self.port = int(m.group(1)) if m else None
        if not m:
            self.proc.wait(timeout=30)
            self.refusal = line.strip()
            return
        self.pids = {}
        self.cond = threading.Condition()
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        for line in self.proc.stdout:
            m = re.search(r":(\d+) door started, pid (\d+)", line)
            if m:
                with self.cond:
                    self.pids[int(m.group(1))] = int(m.group(2))
                    self.cond.notify_all()

    def pid_for(self, port, timeout=10):
        with self.cond:
            if not self.cond.wait_for(lambda: port in self.pids, timeout):
                sys.exit(f"bbs: no door started for the caller from port {port}")
            return self.pids[port]

    def stop(self):
        self.proc.send_signal(2)
        self.proc.wait(timeout=60)

def main():
    build = build_dir()
    callers = env_int("CALLERS", 500)
    limit = raise_fd_limit(4 * callers + 256)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with tempfile.TemporaryDirectory() as tmp:
        for exe in ("qova", "qova-bbs"):
            shutil.copy(os.path.join(build, exe), tmp)
        shutil.copytree(os.path.join(build, "lib"), os.path.join(tmp, "lib"))
        door = os.path.join(tmp, "hello.js")
        shutil.copy(os.path.join(root, "doors", "hello.js"), door)
        bbses = [Bbs(tmp, door, callers, "nodes0")]
        if bbses[0].port is None:
            # One BBS process takes fewer nodes: share the callers out.
            m = re.search(r"from 1 to (\d+)", bbses[0].refusal)
            if not m:
                sys.exit(f"bbs: {bbses[0].refusal}")
            per = int(m.group(1))
            count = math.ceil(callers / per)
            per = math.ceil(callers / count)
            print(f"bbs      one qova-bbs takes at most {m.group(1)} nodes: {count} of them, {per} nodes each")
            bbses = [Bbs(tmp, door, per, f"nodes{i}") for i in range(count)]
        socks, waits, pids = [], [], []
        try:
            for i in range(callers):
                bbs = bbses[i % len(bbses)]
                t0 = time.perf_counter()
                s = socket.create_connection(("127.0.0.1", bbs.port), timeout=60)
                s.sendall(TELNET_ANSWERS)
                seen = first_data(s)
                waits.append((time.perf_counter() - t0) * 1e3)
                socks.append((s, seen))
                pids.append(bbs.pid_for(s.getsockname()[1]))
            for s, seen in socks:  # every door reaches its prompt
                while PROMPT not in seen:
                    seen += first_data(s)
            time.sleep(0.5)
            mem = [memory(pid) for pid in pids]
        finally:
            for s, _ in socks:
                s.close()
            for bbs in bbses:
                if bbs.port is not None:
                    bbs.stop()
        private = sum(m[1] for m in mem) / len(mem) / MIB
        print(f"bbs      {callers} idle callers at once (descriptor limit {limit}): connect to first byte "
              f"p50 {quantile(waits, 0.5):.2f} ms p99 {quantile(waits, 0.99):.2f} ms max {max(waits):.2f} ms; "
              f"private memory per door {private:.2f} MiB, so {1024 / private:.0f} idle nodes per GiB")
        row(f"{callers} callers at once: connect to first byte p50", "ms", [quantile(waits, 0.5)],
            target="reported")
        row(f"{callers} callers at once: connect to first byte p99", "ms", [quantile(waits, 0.99)],
            target="reported")
        row(f"{callers} callers at once: nodes per GiB", "nodes", [1024 / private], digits=0,
            target=">= 3000", note="1 GiB over the mean private memory of the idle doors; higher is better")

if __name__ == "__main__":
    main()
