#pragma once
// TLS client connections over OpenSSL 3, which is not linked: the first use
// loads libcrypto.so.3 and libssl.so.3 by name (a given directory is searched
// first), looks the entry points up and creates the one client context that
// every connection shares. The outcome of that load stands for the rest of
// the process. A process that never starts TLS never loads it. A connection
// is a layer over a connected descriptor that the caller keeps owning.
#include <cstdint>
#include <string>
#include <string_view>

// The longest a handshake, or a read that has begun on a partly received
// record, may take, so a silent server cannot hold the node for ever.
constexpr int kTlsWaitMs = 30000;

// Loads the libraries (from `library_dir` first when it is not empty, a path
// with a trailing "/"), the entry points and the client context on the first
// call; every call gives the first call's result (true when TLS is usable).
bool tls_load(const std::string& library_dir);
// Why tls_load failed; empty while nothing failed.
const std::string& tls_load_error();

// Starts TLS on the connected descriptor `fd` once tls_load succeeded,
// verifying the server's certificate against the system's store and `host`
// (the chain only when `host` is empty). The handshake may take at most
// limit_ms; afterwards reads on `fd` block for at most kTlsWaitMs. The
// connection object, or null with the reason in `error`.
void* tls_connect(int fd, std::string_view host, std::string& error, int limit_ms = kTlsWaitMs);
// Writes `data` on a TLS connection; the count written (> 0), or <= 0 on failure.
int tls_write(void* tls, std::string_view data);
// The count of decrypted bytes already waiting in the connection.
int tls_pending(void* tls);
// Reads once, up to `max` bytes: the count read (> 0), 0 when no data is
// ready yet, -1 when the connection has ended (close notification or failure).
int tls_read(void* tls, char* buf, int max);
// Sends the close notification without waiting for the server's, then frees
// the connection object.
void tls_close(void* tls);
