#!/usr/bin/env python3
"""Memory of an idle door: doors/hello.js with the built runtime library,
started on an inherited socket pair as a BBS starts it, waiting at its first
prompt (measured 1.5 s after the prompt shows); against a C echo holding a
Duktape heap on the same kind of socket, and the same echo whose heap also
holds a second global environment and the code hello.js runs, compiled.
Rows: peak resident memory (VmHWM) and private memory (Private_Clean +
Private_Dirty from smaps_rollup: what one more node costs, measured with a
second such program idle beside it), and from that the idle nodes a GiB
holds."""
import os, shutil, socket, subprocess, tempfile, time

from benchlib import (MIB, build_c, build_dir, door32, env_int, first_data, install_host, interleave,
                      memory, row)

PROMPT = b"What should I call you?"
# An idle door is one sitting at a prompt. Its figures are taken after this
# long there: past the first second of waiting with nothing typed, after which
# the host has collected the engine's garbage and handed freed pages back.
IDLE_S = 1.5

def main():
    build = build_dir()
    rounds = env_int("RUNS", 5)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with tempfile.TemporaryDirectory() as tmp:
        base = build_c(tmp, "idle_baseline", "-lduktape")
        qova = install_host(tmp, build)
        shutil.copy(os.path.join(root, "doors", "hello.js"), tmp)

        def start(cmd_for_fd, want):
            mine, theirs = socket.socketpair()
            fd = theirs.fileno()
            with open(os.path.join(tmp, "DOOR32.SYS"), "w") as f:
                f.write(door32(fd))
            with open(os.path.join(tmp, "door.log"), "wb") as log:
                p = subprocess.Popen(cmd_for_fd(fd), cwd=tmp, pass_fds=[fd], stdin=subprocess.DEVNULL, stdout=log)
            theirs.close()
            if want:
                first_data(mine, want)
            else:
                mine.sendall(b"x")
                mine.recv(16)
            return mine, p

        def idle(cmd_for_fd, want):
            # Another node of the same kind is idle too, as on any BBS with more
            # than one node, so the program's own pages count as shared.
            pair = [start(cmd_for_fd, want) for _ in range(2)]
            time.sleep(IDLE_S)
            m = memory(pair[1][1].pid)
            for mine, p in pair:
                mine.close()
                p.kill()
                p.wait(timeout=30)
            return m

        # What hello.js compiles: the runtime library, its input part and the door.
        code = [os.path.join(tmp, "lib", "qova.js"), os.path.join(tmp, "lib", "qova-input.js"),
                os.path.join(tmp, "hello.js")]
        got = interleave(rounds, {
            "door": lambda: idle(lambda fd: [qova, "-D", "DOOR32.SYS", "hello.js"], PROMPT),
            "c": lambda: idle(lambda fd: [base, str(fd)], None),
            "floor": lambda: idle(lambda fd: [base, str(fd)] + code, None),
        })
        hwm = {k: [m[0] / MIB for m in v] for k, v in got.items()}
        private = {k: [m[1] / MIB for m in v] for k, v in got.items()}
        row("idle door peak RSS (hello.js at a prompt)", "MiB", hwm["door"], hwm["c"], target="<= 1.10x")
        row("  floor: a second global and the same code compiled, not run", "MiB", hwm["floor"], hwm["c"],
            target="reported")
        row("idle door private memory", "MiB", private["door"], private["c"], target="<= 0.35 MiB")
        row("  floor: a second global and the same code compiled, not run", "MiB", private["floor"],
            private["c"], target="reported",
            note="the C echo's heap with a door's own global environment and qova.js, qova-input.js and "
                 "hello.js compiled (not run), collected and compacted")
        per_gib = [1024 / p for p in private["door"]]
        row("  idle nodes per GiB (1 GiB / private)", "nodes", per_gib, target=">= 3000", digits=0,
            note="higher is better")

if __name__ == "__main__":
    main()
