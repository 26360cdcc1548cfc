#pragma once
// Runs the executable with a pseudo-terminal as its console (standard input,
// output and error), so tests can type keys, read the screen and look at the
// terminal settings while the door runs and after it ends.
#include <sys/types.h>
#include <termios.h>

#include <string>

#include "harness.h"

class PtyProcess {
public:
    PtyProcess();  // opens the pseudo-terminal with its default (cooked) settings
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;
    ~PtyProcess();

    // Starts `exe` on the terminal; the other options as in Process.
    void start(const std::string& exe, RunOptions opts);
    // Sets the terminal's window size, as a terminal emulator does when its
    // window is resized (the kernel tells the foreground process group).
    void resize(int columns, int rows);
    // Types bytes on the console keyboard.
    void type(const std::string& keys);
    // Reads the screen until `want` has been seen or `timeout_ms` passed; returns all read since the last call.
    std::string read_until(const std::string& want, int timeout_ms = 10000);
    // Waits for the child to end (killed after timeout_ms); `out` holds the screen output not read yet.
    RunResult finish(int timeout_ms = 30000);
    // The terminal's current settings.
    termios settings() const;
    pid_t pid() const { return proc_.pid(); }

private:
    int master_ = -1;
    int slave_ = -1;  // kept open so the screen stays readable after the child ends
    Process proc_;
};

// True when two terminal settings agree in every flag and control character.
bool same_settings(const termios& a, const termios& b);
