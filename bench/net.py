#!/usr/bin/env python3
"""Outbound network: how fast a door script takes in a plain loopback stream
with net_recv (16 KiB reads), and what the first net_tls costs (loading
OpenSSL, the context and one handshake against openssl s_server on
127.0.0.1). Prints medians over a few runs."""
import os, re, socket, statistics, subprocess, sys, tempfile, threading

from benchlib import install_host

MB = 64

SCRIPT_RECV = """
var n = __n, h = n.net_open();
n.net_connect(h, "127.0.0.1", PORT, 5000);
var total = 0, t0 = Date.now(), s;
while ((s = n.net_recv(h, 0, 5000)) !== null && s !== "") total += s.length;
n.log("recv " + total + " " + (Date.now() - t0));
0
"""

SCRIPT_TLS = """
var n = __n, h = n.net_open();
n.net_connect(h, "127.0.0.1", PORT, 5000);
var t0 = Date.now(), ok = n.net_tls(h, "localhost"), t1 = Date.now();
var err = n.net_error(h);
n.net_close(h);  // s_server serves one connection at a time
var h2 = n.net_open();
n.net_connect(h2, "127.0.0.1", PORT, 5000);
var t3 = Date.now(), ok2 = n.net_tls(h2, "localhost"), t4 = Date.now();
n.log("tls " + ok + " " + (t1 - t0) + " " + ok2 + " " + (t4 - t3) + " " + err + n.net_error(h2));
n.net_close(h2);
0
"""

def run_door(tmp, script, env=None):
    with open(os.path.join(tmp, "lib", "qova.js"), "w") as f:
        f.write(script)
    log = os.path.join(tmp, "QOVA.LOG")
    if os.path.exists(log):
        os.remove(log)
    subprocess.run([os.path.join(tmp, "qova"), "-N", os.path.join(tmp, "door.js")], cwd=tmp,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=env, timeout=120, check=True)
    return open(log).read()

def recv_run(tmp):
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    port = srv.getsockname()[1]
    def serve():
        c, _ = srv.accept()
        chunk = b"x" * 65536
        for _ in range(MB * 16):
            c.sendall(chunk)
        c.close()
    t = threading.Thread(target=serve)
    t.start()
    out = run_door(tmp, SCRIPT_RECV.replace("PORT", str(port)))
    t.join()
    srv.close()
    total, ms = map(int, re.search(r"recv (\d+) (\d+)", out).groups())
    if total != MB * 1024 * 1024:
        sys.exit(f"received {total} bytes")
    return total / 1048576 / max(ms, 1) * 1000

def make_certs(d):
    key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
    subprocess.check_call(
        f"cd {d} && exec >/dev/null 2>&1 && "
        f"openssl req -x509 {key} -keyout ca.key -out ca.pem -days 2 -subj /CN=Bench-CA && "
        f"openssl req {key} -keyout srv.key -out srv.csr -subj /CN=localhost && "
        "printf 'subjectAltName=DNS:localhost\\n' > ext && "
        "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext -out srv.pem",
        shell=True)

def tls_run(tmp, certs):
    server = subprocess.Popen(["openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                               os.path.join(certs, "srv.pem"), "-key", os.path.join(certs, "srv.key")],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        port = None
        while port is None:
            line = server.stdout.readline().decode()
            if not line:
                sys.exit("s_server did not start")
            m = re.search(r"ACCEPT 127\.0\.0\.1:(\d+)", line)
            port = m and m.group(1)
        env = dict(os.environ, SSL_CERT_FILE=os.path.join(certs, "ca.pem"))
        out = run_door(tmp, SCRIPT_TLS.replace("PORT", port), env)
    finally:
        server.kill()
        server.wait()
    m = re.search(r"tls (\w+) (\d+) (\w+) (\d+) (.*)", out)
    if m.group(1) != "true" or m.group(3) != "true":
        sys.exit("TLS failed: " + out)
    return int(m.group(2)), int(m.group(4))

def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(os.environ.get("RUNS", "5"))
    with tempfile.TemporaryDirectory() as tmp:
        install_host(tmp, build)
        rates = [recv_run(tmp) for _ in range(runs)]
        certs = os.path.join(tmp, "certs")
        os.makedirs(certs)
        make_certs(certs)
        tls = [tls_run(tmp, certs) for _ in range(runs)]
    print(f"net      net_recv loopback median {statistics.median(rates):.0f} MiB/s ({MB} MiB, {runs} runs)")
    print(f"net      first net_tls (load + handshake) median {statistics.median(t[0] for t in tls)} ms, "
          f"later handshake median {statistics.median(t[1] for t in tls)} ms ({runs} runs)")

if __name__ == "__main__":
    main()
