#pragma once
// The run sequence: one caller from the command line to the exit code.

// Runs the door host for one caller and returns the exit code.
int host_run(int argc, char** argv);
