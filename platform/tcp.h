// Outgoing TCP for the virtual modem: one connection at a time, started, completed, read and written without ever
// blocking the caller. A host name is looked up on a worker thread of its own while the connection counts as
// pending. Main thread only (the worker touches nothing but its own lookup record).
#pragma once

#include <cstddef>
#include <cstdint>

struct addrinfo;
struct net_address;
struct net_lookup;

constexpr size_t net_message_size = 128;

struct net_conn {
    uint64_t socket; // the socket's handle (a file descriptor here); net_no_socket while none is open
    int32_t connected; // 1 once the connection is known to be complete, else 0
    int32_t next; // the address to try when the current attempt fails
    int32_t count; // addresses looked up
    net_address *addresses;
    net_lookup *lookup; // the name lookup while it runs on its worker, else null
    char failure[net_message_size]; // why a connection failed before any attempt was under way, else ""
};

constexpr uint64_t net_no_socket = UINT64_MAX;

// Makes the socket functions usable for the process. Nothing needs starting on POSIX, so this always gives 0;
// callers may ignore the result (a failure would show up later as a failed connect).
int net_startup(void);

// Starts a connection and returns at once. A numeric address is connected to straight away; a host name is
// looked up on a worker thread, and net_connect_done reports the connection pending until the lookup has ended
// and an attempt is under way. When an attempt fails (here or on a later net_connect_done), the next address is
// tried, so a name with both an IPv6 and an IPv4 address reaches a server that listens on only one of them.
// Returns a new connection, or none with a one-line message in `message` (cut to `size`) when it failed at once:
// "cannot resolve <host>", "socket() failed" or "connection refused".
net_conn *net_connect(const char *host, unsigned port, char *message, size_t size);

// net_connect after the lookup: tries the addresses of `list` (copied; the caller keeps it) in turn.
net_conn *net_connect_addresses(const addrinfo *list, char *message, size_t size);

// Polls a started connection without waiting: 1 connected, 0 still pending (looking up, or connecting, possibly
// to the next address), -1 failed. A connection that failed where net_connect itself fails for a numeric
// address (the lookup failed, no socket, every address refused at once) keeps that message for
// net_connect_failure.
int net_connect_done(net_conn *conn);

// The message of a connection that net_connect_done found failed before any attempt was under way ("cannot
// resolve <host>", "socket() failed", "connection refused"), cut to `size`; "" for every other connection.
void net_connect_failure(const net_conn *conn, char *message, size_t size);

// Bytes received (above 0), 0 when nothing is waiting, -1 when the peer closed the connection or it failed.
int net_recv(net_conn *conn, void *buffer, int size);

// Bytes accepted (0 up to `count`; partial sends happen), 0 when sending would block, -1 on failure.
int net_send(net_conn *conn, const void *data, int count);

// Closes the socket and frees the record; does nothing for none. A lookup still under way is abandoned, never
// waited for: its worker frees what it holds when the lookup ends.
void net_close(net_conn *conn);

// The blocking lookup that the worker runs: getaddrinfo and freeaddrinfo, unless a test puts its own pair in
// (null gives the system's again). Change it only while no lookup runs.
struct net_resolver {
    int (*resolve)(const char *host, const char *port, const addrinfo *hints, addrinfo **list);
    void (*release)(addrinfo *list);
};
void net_set_resolver(const net_resolver *resolver);
