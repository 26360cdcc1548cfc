#include "net/tls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "util/clock.h"

namespace {

// The library's objects, only ever seen through pointers.
struct SslMethod;
struct SslContext;
struct Ssl;

// The library's values that the calls below pass or test.
constexpr int kCtrlSetHostName = 55;  // control: the host name of the server-name extension
// SSL_CTRL_CLEAR_MODE with SSL_MODE_AUTO_RETRY: a read woken only by a
// handshake message (such as a TLS 1.3 session ticket) returns "want read"
// instead of blocking for application data the caller did not wait for.
constexpr int kCtrlClearMode = 78;
constexpr long kModeAutoRetry = 0x4;
constexpr long kNameTypeHostName = 0;
constexpr int kVerifyPeer = 1;        // require a server certificate that verifies
constexpr int kErrorWantRead = 2;
constexpr int kErrorWantWrite = 3;

// The entry points, named as the library exports them.
struct TlsApi {
    int (*OPENSSL_init_ssl)(uint64_t options, const void* settings);
    const SslMethod* (*TLS_client_method)();
    SslContext* (*SSL_CTX_new)(const SslMethod* method);
    Ssl* (*SSL_new)(SslContext* ctx);
    int (*SSL_set_fd)(Ssl* ssl, int fd);
    long (*SSL_ctrl)(Ssl* ssl, int cmd, long larg, void* parg);
    int (*SSL_connect)(Ssl* ssl);
    int (*SSL_read)(Ssl* ssl, void* buf, int num);
    int (*SSL_write)(Ssl* ssl, const void* buf, int num);
    int (*SSL_pending)(const Ssl* ssl);
    int (*SSL_get_error)(const Ssl* ssl, int ret);
    void (*SSL_free)(Ssl* ssl);
    int (*SSL_shutdown)(Ssl* ssl);
    int (*SSL_CTX_set_default_verify_paths)(SslContext* ctx);
    void (*SSL_CTX_set_verify)(SslContext* ctx, int mode, int (*callback)(int, void*));
    int (*SSL_set1_host)(Ssl* ssl, const char* host);
};

TlsApi api;

// Lookup order: the connection work's thirteen, then the three that check
// the server. A missing one is named in the load error; the last one wins.
struct EntryPoint {
    const char* name;
    void** pointer;
};

#define TLS_ENTRY(fn) {#fn, reinterpret_cast<void**>(&api.fn)}
const EntryPoint kEntryPoints[] = {
    TLS_ENTRY(OPENSSL_init_ssl),
    TLS_ENTRY(TLS_client_method),
    TLS_ENTRY(SSL_CTX_new),
    TLS_ENTRY(SSL_new),
    TLS_ENTRY(SSL_set_fd),
    TLS_ENTRY(SSL_ctrl),
    TLS_ENTRY(SSL_connect),
    TLS_ENTRY(SSL_read),
    TLS_ENTRY(SSL_write),
    TLS_ENTRY(SSL_pending),
    TLS_ENTRY(SSL_get_error),
    TLS_ENTRY(SSL_free),
    TLS_ENTRY(SSL_shutdown),
    TLS_ENTRY(SSL_CTX_set_default_verify_paths),
    TLS_ENTRY(SSL_CTX_set_verify),
    TLS_ENTRY(SSL_set1_host),
};
#undef TLS_ENTRY

bool tls_tried = false;
bool tls_ready = false;
std::string load_error;
SslContext* tls_context = nullptr;

// Loads a library by file name, `dir` first. The
// executable's run path says the same, but the loader reads the run path of
// whichever object calls it, and an interposed dlopen (a sanitizer's) is not
// the executable.
void* load_library(const std::string& dir, const char* name) {
    if (!dir.empty()) {
        const std::string beside = dir + name;
        if (access(beside.c_str(), F_OK) == 0) return dlopen(beside.c_str(), RTLD_LAZY);
    }
    return dlopen(name, RTLD_LAZY);
}

// Waits for `fd` until the deadline, resuming after signals; false when the
// time is up or the wait fails.
bool wait_until(int fd, bool for_writing, int64_t deadline) {
    for (;;) {
        int64_t left = deadline - ticks_ms();
        if (left <= 0) return false;
        pollfd p{fd, static_cast<short>(for_writing ? POLLOUT : POLLIN), 0};
        int rc = poll(&p, 1, int(left));
        if (rc > 0) return true;  // errors and hang-ups too: the next step meets them
        if (rc == 0 || errno != EINTR) return false;
    }
}

// Runs the client handshake on the non-blocking descriptor, so it can end at
// the deadline; the descriptor's flags are restored afterwards.
bool handshake(Ssl* ssl, int fd, int limit_ms) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    const int64_t deadline = ticks_ms() + limit_ms;
    bool ok = false;
    for (;;) {
        int rc = api.SSL_connect(ssl);
        if (rc == 1) {
            ok = true;
            break;
        }
        int err = api.SSL_get_error(ssl, rc);
        if (err != kErrorWantRead && err != kErrorWantWrite) break;
        if (!wait_until(fd, err == kErrorWantWrite, deadline)) break;
    }
    fcntl(fd, F_SETFL, flags);
    return ok;
}

}  // namespace

bool tls_load(const std::string& library_dir) {
    if (tls_tried) return tls_ready;
    tls_tried = true;
    void* ssl_lib = nullptr;
    if (load_library(library_dir, "libcrypto.so.3") == nullptr ||
        (ssl_lib = load_library(library_dir, "libssl.so.3")) == nullptr) {
        load_error = "https needs OpenSSL 3 (libssl.so.3)";
        return false;
    }
    for (const EntryPoint& e : kEntryPoints) {
        dlerror();
        void* p = dlsym(ssl_lib, e.name);
        if (dlerror() != nullptr || p == nullptr) load_error = std::string("OpenSSL is missing ") + e.name;
        *e.pointer = p;
    }
    if (!load_error.empty()) return false;
    api.OPENSSL_init_ssl(0, nullptr);
    tls_context = api.SSL_CTX_new(api.TLS_client_method());
    if (tls_context == nullptr) {
        load_error = "SSL_CTX_new failed";
        return false;
    }
    api.SSL_CTX_set_default_verify_paths(tls_context);
    api.SSL_CTX_set_verify(tls_context, kVerifyPeer, nullptr);
    tls_ready = true;
    return true;
}

const std::string& tls_load_error() { return load_error; }

void* tls_connect(int fd, std::string_view host, std::string& error, int limit_ms) {
    if (!tls_ready) {
        error = tls_tried ? load_error : "TLS is not loaded";
        return nullptr;
    }
    Ssl* ssl = api.SSL_new(tls_context);
    if (ssl == nullptr) {
        error = "SSL_new failed";
        return nullptr;
    }
    api.SSL_set_fd(ssl, fd);
    if (!host.empty()) {
        std::string name(host);
        api.SSL_ctrl(ssl, kCtrlSetHostName, kNameTypeHostName, name.data());
        api.SSL_set1_host(ssl, name.c_str());
    }
    if (!handshake(ssl, fd, limit_ms)) {
        api.SSL_free(ssl);
        error = "TLS handshake with " + std::string(host) + " failed";
        return nullptr;
    }
    // Reads block from here on; each wait for more of a record ends after
    // the limit, and the read then counts as "no data yet".
    timeval tv{kTlsWaitMs / 1000, (kTlsWaitMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    api.SSL_ctrl(ssl, kCtrlClearMode, kModeAutoRetry, nullptr);
    return ssl;
}

int tls_write(void* tls, std::string_view data) {
    int count = data.size() > size_t(INT_MAX) ? INT_MAX : int(data.size());
    return api.SSL_write(static_cast<Ssl*>(tls), data.data(), count);
}

int tls_pending(void* tls) { return api.SSL_pending(static_cast<Ssl*>(tls)); }

int tls_read(void* tls, char* buf, int max) {
    Ssl* ssl = static_cast<Ssl*>(tls);
    int n = api.SSL_read(ssl, buf, max);
    if (n > 0) return n;
    int err = api.SSL_get_error(ssl, n);
    return err == kErrorWantRead || err == kErrorWantWrite ? 0 : -1;
}

void tls_close(void* tls) {
    Ssl* ssl = static_cast<Ssl*>(tls);
    api.SSL_shutdown(ssl);
    api.SSL_free(ssl);
}
