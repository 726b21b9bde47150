/* The floor the engine is measured against: the least a program can do to
 * check a list of HTTP proxies, on Linux's epoll and nothing else. For every
 * entry it connects, sends one request line (an absolute-form GET of the
 * test URL, as to a proxy), reads the answer to its end and looks for the
 * key phrase in it; at most PARALLEL at once, each given up after TIMEOUT
 * milliseconds from its connect.
 *
 *   vandrel-floor LIST PARALLEL TIMEOUT_MS URL KEY
 *
 * LIST holds "address TAB port" lines (IPv4 dotted quads). Prints one line:
 * "entries N working W refused R timeout T other O". Since every probe has
 * the same time-out and they start in list order, the probes expire in list
 * order: a cursor over the list finds the next to expire, and no timer
 * structure is needed at all. */

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

struct entry
{
    struct in_addr address;
    unsigned short port;
};

struct slot
{
    int fd;          /* -1 while free */
    size_t probe;    /* the entry it probes */
    int sent;        /* the request is out */
    int found;       /* the key phrase came */
    long long start; /* ms, monotonic */
    size_t tail;     /* bytes of the answer kept to find a key split across reads */
    char keep[64];
};

static long long nowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static struct entry *readList(const char *path, size_t *count)
{
    FILE *file = fopen(path, "r");
    if (!file) {
        perror(path);
        exit(1);
    }
    size_t capacity = 1024, n = 0;
    struct entry *entries = malloc(capacity * sizeof *entries);
    char line[256];
    while (fgets(line, sizeof line, file)) {
        char *tab = strchr(line, '\t');
        if (!tab)
            continue;
        *tab = '\0';
        if (n == capacity) {
            capacity *= 2;
            entries = realloc(entries, capacity * sizeof *entries);
        }
        if (inet_pton(AF_INET, line, &entries[n].address) != 1)
            continue;
        entries[n].port = (unsigned short)atoi(tab + 1);
        ++n;
    }
    fclose(file);
    *count = n;
    return entries;
}

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: %s LIST PARALLEL TIMEOUT_MS URL KEY\n", argv[0]);
        return 2;
    }
    size_t count = 0;
    struct entry *entries = readList(argv[1], &count);
    const size_t parallel = (size_t)atol(argv[2]);
    const long long timeout = atoll(argv[3]);
    char request[1024];
    const int requestSize = snprintf(request, sizeof request, "GET %s HTTP/1.0\r\n\r\n", argv[4]);
    const char *key = argv[5];
    const size_t keySize = strlen(key);
    if (parallel == 0 || keySize == 0 || keySize >= sizeof(((struct slot *)0)->keep) || requestSize <= 0) {
        fprintf(stderr, "%s: bad arguments\n", argv[0]);
        return 2;
    }

    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    struct slot *slots = calloc(parallel, sizeof *slots);
    size_t *slotOf = calloc(count ? count : 1, sizeof *slotOf); /* by entry: the slot it was given */
    size_t *freeSlots = calloc(parallel, sizeof *freeSlots);
    size_t freeCount = parallel;
    for (size_t i = 0; i < parallel; ++i) {
        slots[i].fd = -1;
        freeSlots[i] = parallel - 1 - i;
    }
    size_t oldest = 0; /* no entry before it is in flight */
    size_t next = 0, working = 0, refused = 0, timedOut = 0, other = 0;
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event events[1024];
    char buffer[65536];

    for (;;) {
        /* Fill up to the limit, in list order. */
        while (next < count && freeCount > 0) {
            const struct entry *e = &entries[next++];
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                ++other;
                continue;
            }
            struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons(e->port), .sin_addr = e->address};
            if (connect(fd, (struct sockaddr *)&to, sizeof to) != 0 && errno != EINPROGRESS) {
                if (errno == ECONNREFUSED)
                    ++refused;
                else
                    ++other;
                close(fd);
                continue;
            }
            const size_t s = freeSlots[--freeCount];
            slots[s] = (struct slot){.fd = fd, .probe = next - 1, .start = nowMs()};
            slotOf[next - 1] = s;
            struct epoll_event want = {.events = EPOLLOUT, .data.u64 = s};
            epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &want);
        }
        /* Skip the ended probes; expire the timed-out ones. */
        const long long now = nowMs();
        for (; oldest < next; ++oldest) {
            struct slot *first = &slots[slotOf[oldest]];
            if (first->fd < 0 || first->probe != oldest)
                continue;
            if (first->start + timeout > now)
                break;
            ++timedOut;
            close(first->fd);
            first->fd = -1;
            freeSlots[freeCount++] = slotOf[oldest];
        }
        if (oldest == next && next == count)
            break;
        if (oldest == next)
            continue;
        long long wait = slots[slotOf[oldest]].start + timeout - now;
        const int ready = epoll_wait(epoll, events, 1024, wait < 0 ? 0 : (int)wait);
        for (int i = 0; i < ready; ++i) {
            const size_t s = (size_t)events[i].data.u64;
            struct slot *p = &slots[s];
            if (p->fd < 0)
                continue;
            int done = 0;
            if (!p->sent) {
                int error = 0;
                socklen_t size = sizeof error;
                getsockopt(p->fd, SOL_SOCKET, SO_ERROR, &error, &size);
                if (error != 0) {
                    if (error == ECONNREFUSED)
                        ++refused;
                    else
                        ++other;
                    done = 1;
                } else if (send(p->fd, request, (size_t)requestSize, MSG_NOSIGNAL) != requestSize) {
                    ++other;
                    done = 1;
                } else {
                    p->sent = 1;
                    struct epoll_event want = {.events = EPOLLIN, .data.u64 = s};
                    epoll_ctl(epoll, EPOLL_CTL_MOD, p->fd, &want);
                }
            } else {
                for (;;) {
                    const ssize_t got = recv(p->fd, buffer + p->tail, sizeof buffer - p->tail, 0);
                    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                        break;
                    if (got <= 0) {
                        if (p->found)
                            ++working;
                        else
                            ++other;
                        done = 1;
                        break;
                    }
                    memcpy(buffer, p->keep, p->tail);
                    const size_t have = p->tail + (size_t)got;
                    if (!p->found && memmem(buffer, have, key, keySize))
                        p->found = 1;
                    p->tail = have < keySize - 1 ? have : keySize - 1;
                    memcpy(p->keep, buffer + have - p->tail, p->tail);
                }
            }
            if (done) {
                close(p->fd); /* leaves the epoll set with it */
                p->fd = -1;
                freeSlots[freeCount++] = s;
            }
        }
    }
    printf("entries %zu working %zu refused %zu timeout %zu other %zu\n", count, working, refused, timedOut, other);
    return 0;
}
