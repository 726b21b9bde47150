/* A hostile "proxy" for the memory benchmark: on 127.0.0.1 and a port the
 * system chooses, which it prints on a line of its own, it takes every
 * connection, and answers whatever comes with a 200 and a page that never
 * ends, for as long as the peer reads. On Linux's epoll, one thread, until
 * it is killed.
 *
 *   vandrel-endless */

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

int main(void)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, (struct sockaddr *)&address, sizeof address) != 0 || listen(listener, 4096) != 0
        || getsockname(listener, (struct sockaddr *)&address, &size) != 0) {
        perror("vandrel-endless");
        return 1;
    }
    printf("%d\n", ntohs(address.sin_port));
    fflush(stdout);

    static const char head[] = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    static char page[65536];
    for (size_t i = 0; i < sizeof page; ++i)
        page[i] = (char)('a' + i % 26);
    page[sizeof page - 1] = '\n';

    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event want = {.events = EPOLLIN, .data.fd = listener};
    epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &want);
    struct epoll_event events[256];
    char sink[4096];
    for (;;) {
        const int ready = epoll_wait(epoll, events, 256, -1);
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listener) {
                int peer;
                while ((peer = accept4(listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
                    /* The head goes at once; the page whenever the peer can take more. */
                    if (send(peer, head, sizeof head - 1, MSG_NOSIGNAL) < 0) {
                        close(peer);
                        continue;
                    }
                    struct epoll_event more = {.events = EPOLLIN | EPOLLOUT, .data.fd = peer};
                    epoll_ctl(epoll, EPOLL_CTL_ADD, peer, &more);
                }
                continue;
            }
            int gone = (events[i].events & (EPOLLERR | EPOLLHUP)) != 0;
            if (!gone && (events[i].events & EPOLLIN)) {
                const ssize_t got = recv(fd, sink, sizeof sink, 0);
                gone = got == 0 || (got < 0 && errno != EAGAIN);
            }
            if (!gone && (events[i].events & EPOLLOUT))
                gone = send(fd, page, sizeof page, MSG_NOSIGNAL) < 0 && errno != EAGAIN;
            if (gone)
                close(fd);
        }
    }
}
