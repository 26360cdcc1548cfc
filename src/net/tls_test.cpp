#include "net/tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/socket_table.h"
#include "util/clock.h"

// A server that accepts and then says nothing must not hold the handshake
// beyond its limit; the handle stays connected and blocking.
TEST(TlsHandshake, SilentServerRunsOutOfTime) {
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
    socklen_t len = sizeof sa;
    getsockname(server, reinterpret_cast<sockaddr*>(&sa), &len);
    ASSERT_EQ(0, listen(server, 4));

    int32_t h = sock_open();
    ASSERT_GE(h, 0);
    ASSERT_TRUE(sock_connect(h, "127.0.0.1", ntohs(sa.sin_port), 5000));
    ASSERT_TRUE(tls_load("")) << tls_load_error();
    int64_t start = ticks_ms();
    EXPECT_FALSE(sock_start_tls(h, "localhost", 300));
    EXPECT_LT(ticks_ms() - start, 10000);
    TNetSock* s = sock_slot(h);
    EXPECT_EQ("TLS handshake with localhost failed", s->error_text);
    EXPECT_TRUE(s->connected);
    EXPECT_EQ(nullptr, s->tls);
    EXPECT_EQ(0, fcntl(int(s->sock), F_GETFL) & O_NONBLOCK);
    sock_close(h);
    close(server);
}

// The layer needs only a descriptor: over a socket pair whose far end never
// answers, the handshake ends at its limit with the reason, and the
// descriptor is left open and blocking for its owner.
TEST(TlsHandshake, WorksOnABareDescriptor) {
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    ASSERT_TRUE(tls_load("")) << tls_load_error();
    std::string error;
    int64_t start = ticks_ms();
    EXPECT_EQ(nullptr, tls_connect(pair[0], "example.test", error, 300));
    EXPECT_LT(ticks_ms() - start, 10000);
    EXPECT_EQ("TLS handshake with example.test failed", error);
    EXPECT_EQ(0, fcntl(pair[0], F_GETFL) & O_NONBLOCK);
    close(pair[0]);
    close(pair[1]);
}
