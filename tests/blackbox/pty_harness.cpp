/*
 * Runs a child on the slave end of a pseudo-terminal while the test types and reads at the master
 * end. Both ends stay open here until the destructor, so output and settings can still be read
 * after the child has ended. The constructor opens the pair, start hands over the slave, and
 * finish collects what read_until has not taken.
 */
#include "pty_harness.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

PtyProcess::PtyProcess() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

PtyProcess::~PtyProcess() {
    // The child goes before the terminal, so it never sees a hang-up.
    RunResult ignored;
    // Skipped when no child was started.
    if (proc_.pid() > 0) proc_.kill_now(ignored);
    close(master_);
    close(slave_);
}

void PtyProcess::start(const std::string& exe, RunOptions opts) {
    opts.console = slave_;
    proc_.start(exe, opts);
}

void PtyProcess::resize(int columns, int rows) {
    winsize w{};
    w.ws_col = static_cast<unsigned short>(columns);
    w.ws_row = static_cast<unsigned short>(rows);
    if (ioctl(master_, TIOCSWINSZ, &w) != 0) throw std::runtime_error("TIOCSWINSZ");
}

void PtyProcess::type(const std::string& keys) { write_all(master_, keys); }

std::string PtyProcess::read_until(const std::string& want, int timeout_ms) {
    return ::read_until(master_, want, timeout_ms);
}

RunResult PtyProcess::finish(int timeout_ms) {
    RunResult r;
    // Keep the screen drained so the child never blocks on a full terminal.
    if (!proc_.wait(timeout_ms, r, [&] { r.out += ::read_all(master_, 5); })) proc_.kill_now(r);
    // Picks up what the child wrote between the last drain and its end.
    r.out += ::read_all(master_, 50);
    return r;
}

termios PtyProcess::settings() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
}

bool same_settings(const termios& a, const termios& b) {
    // Compared field by field, because the structure may hold padding and also carries line
    // speeds.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}
