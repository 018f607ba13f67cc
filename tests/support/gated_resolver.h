// A stand-in for the system's name lookup in the TCP client, for tests of look-ups that take long or never
// end: every lookup is recorded and then waits at a gate that the test opens. An open gate answers 127.0.0.1
// for every name (or fails every lookup, when the test says so).
#pragma once

#include <string>
#include <vector>

namespace gated_resolver {

// Puts the stand-in in place of the system's lookup, with the gate closed; uninstall (or the object of
// `scoped`) opens the gate and gives the system's lookup back. A closed gate holds a lookup for at most
// `max_wait_s` seconds and then fails it, as a name server that never answered would.
void install(double max_wait_s = 30);
void uninstall();

struct scoped {
    explicit scoped(double max_wait_s = 30) { install(max_wait_s); }
    ~scoped() { uninstall(); }
    scoped(const scoped &) = delete;
    scoped &operator=(const scoped &) = delete;
};

// Opens the gate: lookups waiting and to come answer 127.0.0.1 (answer) or fail.
void open(bool answer);
// Closes it again.
void close();

// Waits (at most 10 s) until a lookup of `host` with the service `port` has been asked for.
bool asked_for(const std::string &host, const std::string &port);
// Lookups asked for so far ("host:port", in order) and lookups that have returned.
std::vector<std::string> asked();
int returned();

} // namespace gated_resolver
