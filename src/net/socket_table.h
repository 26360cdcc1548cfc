#pragma once
// The outbound TCP connections that scripts open: a fixed table of 32 slots,
// indexed by the script's handle, each owning its descriptor and its TLS
// object until the script closes it. Every operation here is the work behind
// one net_* native; none touches the engine.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/tls.h"

constexpr int kNetSockets = 32;
// The most one receive reads; larger or non-positive maximums become this.
constexpr int kNetRecvMax = 16384;

struct TNetSock {
    bool in_use;            // handed out by net_open, not yet closed
    int64_t sock;           // the connection's descriptor; -1 when none
    bool connected;         // set by a successful connect, cleared by a failed send/receive or end of stream
    void* tls;              // the TLS connection object; null on a plain connection
    std::string error_text; // the latest failure; empty after net_open
};

struct NetSocketTable {
    TNetSock slots[kNetSockets];
    std::string tls_library_dir;  // searched first for the TLS libraries; "" for the loader's own search
};

extern NetSocketTable net_sockets;

// The slot of a valid handle; null otherwise.
TNetSock* sock_slot(int32_t handle);
// A dotted IPv4 address of four decimal groups of 1-3 digits, each at most
// 255, as a host-order value; nullopt for anything else, 0.0.0.0 included.
std::optional<uint32_t> parse_dotted_ipv4(std::string_view host);

// Takes the lowest free handle and resets its slot; -1 when all are in use.
int32_t sock_open();
// Connects the handle to host:port within timeout_ms; false on failure, with
// the reason in error_text (none for an invalid handle).
bool sock_connect(int32_t handle, std::string_view host, uint16_t port, int32_t timeout_ms);
// Sends all of `data`; the count sent before a failure, 0 for empty data,
// -1 when the handle is unusable or nothing could be sent.
int64_t sock_send(int32_t handle, std::string_view data);
// Receives once into `buf` (kNetRecvMax bytes): the count received (> 0),
// 0 when nothing arrived in time, -1 when the connection is closed, failed
// or unusable.
int sock_recv(int32_t handle, int32_t max, int32_t timeout_ms, char* buf);
// True when the connected handle is readable (or writable) within timeout_ms.
bool sock_poll(int32_t handle, int32_t timeout_ms, bool for_writing);
// Starts TLS on a connected handle, verifying the server's certificate
// against the system's store and `host` (the chain only when `host` is empty).
// True when the handle has TLS, at once when it already had; false for an
// invalid or unconnected handle, or with the reason in its error_text. The
// handshake may take at most limit_ms.
bool sock_start_tls(int32_t handle, std::string_view host, int limit_ms = kTlsWaitMs);
// Shuts TLS down, closes the descriptor and frees the handle; does nothing
// for an invalid handle.
void sock_close(int32_t handle);
