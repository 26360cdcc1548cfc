/* The floor of any relay, for the door server's echo rows: listens on
 * 127.0.0.1 (the port it got is its first line of output), takes one caller,
 * connects to the port given and passes bytes both ways unchanged with the
 * calls the server's relay makes per hop: epoll_wait, recv, send. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

static int pass(int from, int to) {
    char buf[4096];
    ssize_t got = recv(from, buf, sizeof buf, MSG_DONTWAIT);
    if (got <= 0) return got == 0 ? -1 : 0;
    for (ssize_t sent = 0; sent < got;) {
        ssize_t n = send(to, buf + sent, (size_t)(got - sent), MSG_NOSIGNAL);
        if (n <= 0) return -1;
        sent += n;
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    struct sockaddr_in a = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    socklen_t len = sizeof a;
    int l = socket(AF_INET, SOCK_STREAM, 0), one = 1;
    if (bind(l, (struct sockaddr *)&a, sizeof a) || listen(l, 1) || getsockname(l, (struct sockaddr *)&a, &len))
        return 1;
    printf("%d\n", ntohs(a.sin_port));
    fflush(stdout);
    int caller = accept(l, NULL, NULL);
    a.sin_port = htons((unsigned short)atoi(argv[1]));
    int server = socket(AF_INET, SOCK_STREAM, 0);
    if (caller < 0 || connect(server, (struct sockaddr *)&a, sizeof a)) return 1;
    setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int ep = epoll_create1(0);
    struct epoll_event ev = {.events = EPOLLIN, .data.fd = caller};
    epoll_ctl(ep, EPOLL_CTL_ADD, caller, &ev);
    ev.data.fd = server;
    epoll_ctl(ep, EPOLL_CTL_ADD, server, &ev);
    for (;;) {
        struct epoll_event ready[2];
        int n = epoll_wait(ep, ready, 2, -1);
        for (int i = 0; i < n; ++i) {
            int from = ready[i].data.fd, to = from == caller ? server : caller;
            if (pass(from, to) < 0) return 0;
        }
    }
}
