#pragma once
// The command-line actions around the door server that start no server:
// checking a configuration file and making a linked system's secret hash;
// and the loading of the configuration file that reports as they do.
#include <string>

#include "server_config.h"

// Reads the configuration file at `path` into `out`, printing each warning
// and error on standard error; true when it has no errors.
bool load_server_config(const std::string& path, ServerConfig& out);
// qova-bbs --check-config: loads `path` as above and, when it is good, prints
// "server.toml: 2 listeners, 3 doors, 1 linked system"; the exit status,
// 0 when good and 1 when not.
int check_config_command(const std::string& path);
// qova-bbs --hash-secret: reads one line from standard input, without
// echoing it on a terminal, and prints its hash; the exit status, 0 when it
// printed one and 1 when not.
int hash_secret_command();
