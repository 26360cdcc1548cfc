"""Shared set-up for the benchmarks: a temporary install of the built host and
C baselines compiled from bench/*.c."""
import os, shutil, subprocess

BENCH_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

def install_host(directory, build, lib_js=None, door="\n"):
    """Copies the built executable into `directory` (made if missing), with a
    lib/qova.js holding `lib_js` when given and a door.js; returns the
    executable's path."""
    os.makedirs(os.path.join(directory, "lib"), exist_ok=True)
    shutil.copy(os.path.join(build, "qova"), directory)
    if lib_js is not None:
        with open(os.path.join(directory, "lib", "qova.js"), "w") as f:
            f.write(lib_js)
    with open(os.path.join(directory, "door.js"), "w") as f:
        f.write(door)
    return os.path.join(directory, "qova")

def build_c(directory, name, *libs):
    """Compiles bench/<name>.c into `directory`; returns the program's path."""
    out = os.path.join(directory, name)
    subprocess.check_call(["cc", "-O2", "-o", out, os.path.join(BENCH_DIR, name + ".c"), *libs])
    return out
