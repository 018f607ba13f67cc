// POSIX sockets version of the modem's TCP client.
#include "platform/tcp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/thread.h"

static void net_message(char *message, size_t size, const char *format, const char *arg)
{
    if (message && size > 0)
        std::snprintf(message, size, format, arg);
}

// Errors that only mean "not yet": the call is to be tried again on a later poll.
static bool net_would_block(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS || err == EINTR;
}

static int net_fd(const net_conn *conn)
{
    return static_cast<int>(conn->socket);
}

int net_startup(void)
{
    // POSIX sockets need no start-up; SIGPIPE is kept away per call with MSG_NOSIGNAL instead of a process-wide
    // signal setting.
    return 0;
}

struct net_address {
    int family;
    int socktype;
    int protocol;
    socklen_t length;
    sockaddr_storage addr;
};

// Why the last attempt failed, for net_connect's message.
enum net_failure { NET_NO_SOCKET, NET_REFUSED };

// Closes the current attempt's socket, if any.
static void net_drop_socket(net_conn *conn)
{
    if (conn->socket != net_no_socket)
        ::close(net_fd(conn));
    conn->socket = net_no_socket;
}

// Starts a connection to the next untried address, moving on past those that fail at once. True when one is
// connected or under way; false when none is left, with the last failure in `failure`.
static bool net_try_next(net_conn *conn, net_failure *failure)
{
    net_drop_socket(conn);
    *failure = NET_REFUSED;
    while (conn->next < conn->count) {
        const net_address &a = conn->addresses[conn->next++];
        int fd = ::socket(a.family, a.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol);
        if (fd < 0) {
            *failure = NET_NO_SOCKET;
            continue;
        }
        // The modem writes a few bytes per poll; without this they would wait for Nagle's coalescing delay.
        int one = 1;
        (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&a.addr), a.length);
        if (rc == 0 || net_would_block(errno)) {
            conn->socket = static_cast<uint64_t>(fd);
            conn->connected = rc == 0 ? 1 : 0;
            return true;
        }
        ::close(fd);
        *failure = NET_REFUSED;
    }
    return false;
}

// ---- Name lookups on a worker thread

static int net_system_resolve(const char *host, const char *port, const addrinfo *hints, addrinfo **list)
{
    return getaddrinfo(host, port, hints, list);
}

static const net_resolver net_system_resolver = {net_system_resolve, freeaddrinfo};
static const net_resolver *net_resolver_now = &net_system_resolver;

void net_set_resolver(const net_resolver *resolver)
{
    net_resolver_now = resolver ? resolver : &net_system_resolver;
}

// One lookup, shared by the connection that asked for it and the worker that runs it. Whichever of the two
// drops the last reference frees it, so neither ever waits for the other.
struct net_lookup {
    thread_lock lock;
    int refs; // guarded by lock
    bool done; // guarded by lock: the worker has stored its result
    bool found; // the lookup gave at least one address (read once done)
    net_address *addresses; // the result, handed over to the connection once done
    int count;
    net_resolver resolver; // as it was when the lookup started
    char port[16];
    char host[1]; // the host name, as long as it is (allocated with the record)
};

// The stream addresses of a lookup's list, copied; null (and 0) for none.
static net_address *net_copy_addresses(const addrinfo *list, int *count)
{
    int n = 0;
    for (const addrinfo *a = list; a; a = a->ai_next)
        if (a->ai_addr && a->ai_addrlen <= sizeof(sockaddr_storage))
            ++n;
    *count = 0;
    net_address *addresses =
        static_cast<net_address *>(std::calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(net_address)));
    if (!addresses)
        return nullptr;
    for (const addrinfo *a = list; a; a = a->ai_next) {
        if (!a->ai_addr || a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        net_address &to = addresses[(*count)++];
        to.family = a->ai_family;
        to.socktype = a->ai_socktype;
        to.protocol = a->ai_protocol;
        to.length = a->ai_addrlen;
        std::memcpy(&to.addr, a->ai_addr, a->ai_addrlen);
    }
    return addresses;
}

static void net_lookup_release(net_lookup *lookup)
{
    lock_enter(&lookup->lock);
    const int left = --lookup->refs;
    lock_leave(&lookup->lock);
    if (left == 0) {
        std::free(lookup->addresses);
        lookup->~net_lookup();
        std::free(lookup);
    }
}

static addrinfo net_stream_hints(void)
{
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = 0;
    hints.ai_flags = 0;
    return hints;
}

static void net_lookup_thread(void *arg)
{
    net_lookup *lookup = static_cast<net_lookup *>(arg);
    const addrinfo hints = net_stream_hints();
    addrinfo *list = nullptr;
    const bool found = lookup->resolver.resolve(lookup->host, lookup->port, &hints, &list) == 0 && list;
    int count = 0;
    net_address *addresses = found ? net_copy_addresses(list, &count) : nullptr;
    if (list)
        lookup->resolver.release(list);
    lock_enter(&lookup->lock);
    lookup->found = found;
    lookup->addresses = addresses;
    lookup->count = count;
    lookup->done = true;
    lock_leave(&lookup->lock);
    net_lookup_release(lookup);
}

// Starts the lookup of a host name on its own worker; null when no worker can be started.
static net_lookup *net_lookup_start(const char *host, const char *port_text)
{
    const size_t host_len = std::strlen(host);
    void *block = std::calloc(1, sizeof(net_lookup) + host_len);
    if (!block)
        return nullptr;
    net_lookup *lookup = new (block) net_lookup();
    lookup->refs = 2;
    lookup->resolver = *net_resolver_now;
    std::snprintf(lookup->port, sizeof lookup->port, "%s", port_text);
    std::memcpy(lookup->host, host, host_len + 1);
    thread_handle *thread = nullptr;
    if (thread_start(net_lookup_thread, lookup, &thread) != 0) {
        lookup->~net_lookup();
        std::free(block);
        return nullptr;
    }
    thread_close(thread);
    return lookup;
}

// ---- Connections

static void net_free(net_conn *conn)
{
    net_drop_socket(conn);
    if (conn->lookup)
        net_lookup_release(conn->lookup);
    std::free(conn->addresses);
    std::free(conn);
}

static net_conn *net_new_conn(void)
{
    net_conn *conn = static_cast<net_conn *>(std::calloc(1, sizeof(net_conn)));
    if (conn)
        conn->socket = net_no_socket;
    return conn;
}

// Takes over a copied address list and starts the first attempt that can be started. False when none can,
// with the reason in `message`.
static bool net_start_addresses(net_conn *conn, net_address *addresses, int count, char *message, size_t size)
{
    conn->addresses = addresses;
    conn->count = count;
    conn->next = 0;
    net_failure failure;
    if (!addresses) {
        net_message(message, size, "%s", "socket() failed");
        return false;
    }
    if (!net_try_next(conn, &failure)) {
        net_message(message, size, "%s", failure == NET_NO_SOCKET ? "socket() failed" : "connection refused");
        return false;
    }
    return true;
}

net_conn *net_connect_addresses(const addrinfo *list, char *message, size_t size)
{
    net_conn *conn = net_new_conn();
    if (!conn) {
        net_message(message, size, "%s", "socket() failed");
        return nullptr;
    }
    int count = 0;
    net_address *addresses = net_copy_addresses(list, &count);
    if (!net_start_addresses(conn, addresses, count, message, size)) {
        net_free(conn);
        return nullptr;
    }
    return conn;
}

net_conn *net_connect(const char *host, unsigned port, char *message, size_t size)
{
    if (!host)
        host = "";
    // The C library would take a larger number modulo 65,536 and quietly dial another port; such a port names
    // no service at all, so the lookup fails as for any unknown service.
    if (port > 65535) {
        net_message(message, size, "cannot resolve %s", host);
        return nullptr;
    }
    char port_text[16];
    std::snprintf(port_text, sizeof port_text, "%d", static_cast<int>(port));

    // A numeric address needs no lookup over the network: it is connected to at once.
    addrinfo hints = net_stream_hints();
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *list = nullptr;
    if (host[0] && getaddrinfo(host, port_text, &hints, &list) == 0 && list) {
        net_conn *conn = net_connect_addresses(list, message, size);
        freeaddrinfo(list);
        return conn;
    }
    if (list)
        freeaddrinfo(list);

    // A name: looked up on a worker, so that a name server that is slow or never answers cannot stall the
    // caller (the emulation). The connection is pending meanwhile.
    net_conn *conn = net_new_conn();
    if (!conn) {
        net_message(message, size, "cannot resolve %s", host);
        return nullptr;
    }
    conn->lookup = net_lookup_start(host, port_text);
    if (!conn->lookup) {
        net_free(conn);
        net_message(message, size, "cannot resolve %s", host);
        return nullptr;
    }
    return conn;
}

// A pending lookup: 0 while it runs; once it has ended, the first attempt is started (1 or 0) or the connection
// fails (-1) with the message net_connect would have given.
static int net_lookup_poll(net_conn *conn)
{
    net_lookup *lookup = conn->lookup;
    lock_enter(&lookup->lock);
    const bool done = lookup->done;
    net_address *addresses = lookup->addresses;
    lookup->addresses = nullptr;
    lock_leave(&lookup->lock);
    if (!done)
        return 0;
    const bool found = lookup->found;
    const int count = lookup->count;
    if (!found)
        net_message(conn->failure, sizeof conn->failure, "cannot resolve %s", lookup->host);
    conn->lookup = nullptr;
    net_lookup_release(lookup);
    if (!found) {
        std::free(addresses);
        return -1;
    }
    if (!net_start_addresses(conn, addresses, count, conn->failure, sizeof conn->failure))
        return -1;
    return conn->connected ? 1 : 0;
}

void net_connect_failure(const net_conn *conn, char *message, size_t size)
{
    net_message(message, size, "%s", conn ? conn->failure : "");
}

int net_connect_done(net_conn *conn)
{
    if (conn && conn->lookup)
        return net_lookup_poll(conn);
    if (!conn || conn->socket == net_no_socket)
        return -1;
    if (conn->connected)
        return 1;
    // A zero time-out: this is a poll, never a wait. poll() rather than select(), which cannot hold a descriptor
    // numbered 1,024 or above.
    pollfd p = {};
    p.fd = net_fd(conn);
    p.events = POLLOUT;
    int n = ::poll(&p, 1, 0);
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    if (n == 0 || p.revents == 0)
        return 0;
    int err = 0;
    socklen_t len = sizeof err;
    bool failed = (p.revents & (POLLERR | POLLHUP | POLLNVAL)) ||
                  getsockopt(net_fd(conn), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0;
    if (!failed) {
        conn->connected = 1;
        return 1;
    }
    // This address failed: the next one is started, and polled from the next call on.
    net_failure failure;
    if (!net_try_next(conn, &failure))
        return -1;
    return conn->connected ? 1 : 0;
}

int net_recv(net_conn *conn, void *buffer, int size)
{
    if (!conn || conn->socket == net_no_socket)
        return -1;
    // A zero-length receive would answer 0, which here means the peer closed.
    if (!buffer || size <= 0)
        return 0;
    ssize_t n = ::recv(net_fd(conn), buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    if (n > 0)
        return static_cast<int>(n);
    if (n == 0)
        return -1;
    return net_would_block(errno) ? 0 : -1;
}

int net_send(net_conn *conn, const void *data, int count)
{
    if (!conn || conn->socket == net_no_socket)
        return -1;
    if (!data || count <= 0)
        return 0;
    // MSG_NOSIGNAL: a peer that has gone away must give an error here, not a SIGPIPE that ends the emulator.
    ssize_t n = ::send(net_fd(conn), data, static_cast<size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0)
        return static_cast<int>(n);
    return net_would_block(errno) ? 0 : -1;
}

void net_close(net_conn *conn)
{
    if (conn)
        net_free(conn);
}
