#!/usr/bin/env python3
"""Doors with many callers: 50 nodes of one door, each on its own socket pair
as a BBS starts it, exchanging messages. Each node in turn is told (by keys,
as its caller would type them) to send a message to a random other node; the
figure is the time from those keys to the message's text arriving on the
receiver's socket, written there by the receiver's onMessage handler while it
waits at a prompt. Rows: p50 and p99 of that latency per round.

Then the cost of waiting: the wake-ups per second (voluntary and involuntary
context switches, as the kernel counts them) of a door idle at a prompt that
never calls the nodes functions (every door before they existed), one that is
in the door's list with no handler and no messages, and one with a handler."""
import os, random, selectors, socket, subprocess, sys, tempfile, time

from benchlib import build_dir, door32, env_int, first_data, install_host, quantile, raise_fd_limit, row

# Waits at a line prompt; a line "<node> <id>" sends <id> to that node. With
# args[0] 'handler' received messages are written back as "[G<id>]"; with
# 'listed' the door enters the list and shows messages as notices; with
# 'plain' it never touches the nodes functions.
DOOR = r"""
var mode = args[0];
if (mode === 'handler') onMessage(function (from, text) { write('[G' + text + ']'); });
else if (mode === 'listed') setActivity('waiting');
for (;;) {
    write('> ');
    var m = /^(\d+) (\d+)$/.exec(input({ max: 20 }));
    if (m) sendNode(+m[1], m[2]);
}
"""

def dropfile(fd, node):
    lines = door32(fd).split("\r\n")
    lines[10] = str(node)
    return "\r\n".join(lines)

class Node:
    def __init__(self, tmp, qova, number, mode):
        self.number = number
        self.sock, theirs = socket.socketpair()
        fd = theirs.fileno()
        drop = os.path.join(tmp, f"DOOR32-{number}.SYS")
        with open(drop, "w") as f:
            f.write(dropfile(fd, number))
        self.proc = subprocess.Popen([qova, "-N", "-Q", "-D", drop, "meet.js", mode], cwd=tmp, pass_fds=[fd],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        theirs.close()
        first_data(self.sock, b"> ")
        self.buf = b""

    def wakeups(self):
        n = 0
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                    n += int(line.split()[1])
        return n

    def stop(self):
        self.sock.close()
        self.proc.wait(timeout=60)

def latency_round(tmp, qova, count, messages, gap_s):
    nodes = [Node(tmp, qova, n, "handler") for n in range(1, count + 1)]
    # every node is in the list before the first message goes
    time.sleep(0.5)
    sel = selectors.DefaultSelector()
    for n in nodes:
        sel.register(n.sock, selectors.EVENT_READ, n)
    sent, got = {}, {}
    next_send = time.monotonic()
    ident = 0
    while len(got) < messages:
        now = time.monotonic()
        if ident < messages and now >= next_send:
            ident += 1
            src, dst = random.sample(nodes, 2)
            sent[ident] = time.monotonic()
            src.sock.sendall(f"{dst.number} {ident}\r".encode())
            next_send += gap_s
        elif ident >= messages and now - sent[ident] > 10:
            sys.exit(f"nodes: {messages - len(got)} messages never arrived")
        timeout = max(0.0, next_send - time.monotonic()) if ident < messages else 1.0
        for key, _ in sel.select(timeout):
            n = key.data
            chunk = n.sock.recv(65536)
            if not chunk:
                sys.exit(f"nodes: node {n.number} hung up")
            at = time.monotonic()
            n.buf += chunk
            while True:
                start = n.buf.find(b"[G")
                end = n.buf.find(b"]", start)
                if start < 0 or end < 0:
                    n.buf = n.buf[start:] if start >= 0 else b""
                    break
                i = int(n.buf[start + 2:end])
                if i in got:
                    sys.exit(f"nodes: message {i} arrived twice")
                got[i] = (at - sent[i]) * 1e3
                n.buf = n.buf[end + 1:]
    for n in nodes:
        n.stop()
    ms = list(got.values())
    return quantile(ms, 0.50), quantile(ms, 0.99)

def idle_wakeups(tmp, qova, seconds):
    doors = {mode: Node(tmp, qova, number, mode) for number, mode in ((101, "plain"), (102, "listed"),
                                                                        (103, "handler"))}
    time.sleep(1.5)
    before = {m: d.wakeups() for m, d in doors.items()}
    time.sleep(seconds)
    rates = {m: (d.wakeups() - before[m]) / seconds for m, d in doors.items()}
    for d in doors.values():
        d.stop()
    return rates

def main():
    build = build_dir()
    rounds = env_int("RUNS", 3)
    count = env_int("NODES", 50)
    messages = env_int("MESSAGES", 500)
    raise_fd_limit(4 * count + 256)
    with tempfile.TemporaryDirectory() as tmp:
        qova = install_host(tmp, build)
        with open(os.path.join(tmp, "meet.js"), "w") as f:
            f.write(DOOR)
        p50, p99, idle = [], [], {"plain": [], "listed": [], "handler": []}
        for _ in range(rounds):
            # 50 messages a second among the nodes: one a second from each
            a, b = latency_round(tmp, qova, count, messages, 1.0 / count)
            p50.append(a)
            p99.append(b)
            for mode, rate in idle_wakeups(tmp, qova, env_int("IDLE_S", 10)).items():
                idle[mode].append(rate)
        print(f"nodes    {count} nodes, {messages} messages a round: p50 "
              + " ".join(f"{x:.0f}" for x in p50) + " ms, p99 " + " ".join(f"{x:.0f}" for x in p99) + " ms")
        row(f"message latency, {count} nodes, p50", "ms", p50, digits=0)
        row(f"message latency, {count} nodes, p99", "ms", p99, target="<= 250 ms", digits=0)
        row("idle wake-ups, door not using the nodes calls", "/s", idle["plain"], digits=1,
            target="<= 1.1 /s", note="a door at a prompt wakes once a second, as every door did before these calls")
        row("idle wake-ups, door in the list, no messages", "/s", idle["listed"], digits=1,
            note="looks at its inbox every 150 ms; notices, no handler")
        row("idle wake-ups, door in the list with a handler", "/s", idle["handler"], digits=1)

if __name__ == "__main__":
    main()
