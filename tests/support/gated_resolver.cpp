/*
 * Replaces the TCP client's name lookup with one that records the question and then blocks until
 * the test lets it go on. Lookups and the test meet in one shared state under a mutex: a lookup
 * adds its entry and waits for the gate, while the test waits for the entry and then opens the
 * gate. Installing resets that state before the resolver is switched.
 */
#include "support/gated_resolver.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netdb.h>

#include "platform/tcp.h"

namespace gated_resolver {

namespace {

struct gate_state {
    std::mutex lock;
    // Serves both waits, for a new entry and for the open gate, so changes are announced with
    // notify_all.
    std::condition_variable changed;
    bool open = false;
    bool answer = false;
    double max_wait_s = 30;
    std::vector<std::string> asked;
    int returned = 0;
};

gate_state gate;

int resolve(const char *host, const char *port, const addrinfo *hints, addrinfo **list)
{
    std::unique_lock<std::mutex> hold(gate.lock);
    gate.asked.push_back(std::string(host) + ":" + port);
    gate.changed.notify_all();
    gate.changed.wait_for(hold, std::chrono::duration<double>(gate.max_wait_s), [] { return gate.open; });
    // After a timeout the gate is still closed, so an answer left from an earlier open() does not
    // count.
    const bool answer = gate.open && gate.answer;
    // Released so that a slow getaddrinfo does not hold up the test or other lookups.
    hold.unlock();
    int rc = EAI_AGAIN;
    if (answer) {
        addrinfo numeric = *hints;
        // Takes the address as a number, so no name server is asked.
        numeric.ai_flags |= AI_NUMERICHOST;
        rc = getaddrinfo("127.0.0.1", port, &numeric, list);
    }
    hold.lock();
    gate.returned++;
    gate.changed.notify_all();
    return rc;
}

const net_resolver stand_in = {resolve, freeaddrinfo};

} // namespace

void install(double max_wait_s)
{
    {
        std::lock_guard<std::mutex> hold(gate.lock);
        gate.open = false;
        gate.answer = false;
        gate.max_wait_s = max_wait_s;
        gate.asked.clear();
        gate.returned = 0;
    }
    net_set_resolver(&stand_in);
}

void uninstall()
{
    // Lets waiting lookups fail now instead of staying until their time limit.
    open(false);
    net_set_resolver(nullptr);
}

void open(bool answer)
{
    std::lock_guard<std::mutex> hold(gate.lock);
    gate.open = true;
    gate.answer = answer;
    gate.changed.notify_all();
}

void close()
{
    std::lock_guard<std::mutex> hold(gate.lock);
    gate.open = false;
}

bool asked_for(const std::string &host, const std::string &port)
{
    const std::string wanted = host + ":" + port;
    std::unique_lock<std::mutex> hold(gate.lock);
    return gate.changed.wait_for(hold, std::chrono::seconds(10), [&wanted] {
        for (const std::string &a : gate.asked)
            if (a == wanted)
                return true;
        return false;
    });
}

std::vector<std::string> asked()
{
    std::lock_guard<std::mutex> hold(gate.lock);
    return gate.asked;
}

int returned()
{
    std::lock_guard<std::mutex> hold(gate.lock);
    return gate.returned;
}

} // namespace gated_resolver
