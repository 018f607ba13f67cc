// The gateway session with its worker thread: the modem's calls on this thread, the worker on its own, racing
// on hang-up and close. Run under ThreadSanitizer as well as AddressSanitizer.
#include "link/gateway_internal.h"
#include "platform/http.h"
#include "platform/thread.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

const bool proxies_cleared = [] {
    for (const char *name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(name);
    return true;
}();

// The worker runs on its own; the test waits for what it produces, never for a span of time.
template <typename Done>
bool wait_until(Done done)
{
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        thread_sleep_ms(1);
    }
    return true;
}

std::string take_all(gateway_session *s)
{
    std::string out;
    uint8_t buf[512];
    size_t n;
    while ((n = gateway_take_output(s, buf, sizeof buf)) > 0)
        out.append(reinterpret_cast<char *>(buf), n);
    return out;
}

void put(gateway_session *s, const std::string &bytes)
{
    gateway_put_input(s, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

class GatewaySession : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(gateway_sessions_alive(), 0); }
    // Every session is freed by one side or the other, without the test waiting on a worker.
    void TearDown() override
    {
        EXPECT_TRUE(wait_until([] { return gateway_sessions_alive() == 0; }));
        gateway_set_hosts(nullptr);
    }
};

TEST_F(GatewaySession, OpenFallsBackToTheModemSize)
{
    gateway_session *s = gateway_open(0, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->cols, 31);
    EXPECT_EQ(s->rows, 9);
    gateway_close(s);
    gateway_close(nullptr);
}

TEST_F(GatewaySession, GoodbyeEndsTheCallOnceTheOutputIsTaken)
{
    gateway_session *s = gateway_open(31, 9);
    ASSERT_NE(s, nullptr);
    std::string out;
    ASSERT_TRUE(wait_until([&] { return (out += take_all(s)).find("#>") != std::string::npos; }));
    EXPECT_EQ(out.rfind("\r\nCONNECTED TO PONDREL GATEWAY\r\n\r\nPONDREL WEB GATEWAY\r\n1 Wikipedia search", 0), 0u);
    EXPECT_EQ(gateway_finished(s), 0);
    // Typed in pieces, as the modem hands them over.
    put(s, "b");
    put(s, "ye\r\n");
    ASSERT_TRUE(wait_until([&] { return (out += take_all(s)).find("Goodbye!") != std::string::npos; }));
    EXPECT_EQ(out.substr(out.size() - 17), "bye\r\n\r\nGoodbye!\r\n");
    ASSERT_TRUE(wait_until([&] { return gateway_finished(s) == 1; }));
    gateway_close(s);
}

TEST_F(GatewaySession, OutputIsTakenInPiecesInOrder)
{
    gateway_session *s = gateway_open(31, 9);
    ASSERT_NE(s, nullptr);
    put(s, "x\rx\rx\rq\r");
    std::string out;
    uint8_t piece[7];
    ASSERT_TRUE(wait_until([&] {
        size_t n = gateway_take_output(s, piece, sizeof piece);
        out.append(reinterpret_cast<char *>(piece), n);
        return gateway_finished(s) == 1;
    }));
    EXPECT_EQ(out.find("x\r\n\r\n\r\nPONDREL WEB GATEWAY") != std::string::npos, true);
    EXPECT_EQ(out.size() - out.rfind("Goodbye!"), 10u);
    gateway_close(s);
}

// The modem and the worker race: the modem closes at every stage of the call, with and without a goodbye in
// flight, and never waits. Whichever side is last frees the session.
TEST_F(GatewaySession, HangUpAndCloseRaceWithTheWorker)
{
    uint8_t buf[64];
    for (int round = 0; round < 150; round++) {
        gateway_session *s = gateway_open(31, 9);
        ASSERT_NE(s, nullptr);
        switch (round % 5) {
        case 0: // at once, while the worker greets
            break;
        case 1: // a goodbye in flight
            put(s, "q\r");
            break;
        case 2: // a goodbye followed by more lines, some output taken
            put(s, "m\rq\r6\r");
            gateway_take_output(s, buf, sizeof buf);
            break;
        case 3: // the worker has said goodbye and stopped first
            put(s, "bye\r");
            ASSERT_TRUE(wait_until([&] {
                gateway_take_output(s, buf, sizeof buf);
                return gateway_finished(s) == 1;
            }));
            break;
        case 4: // busy with lines while the modem goes
            for (int i = 0; i < 20; i++)
                put(s, "m\rn\r\b\b");
            gateway_finished(s);
            break;
        }
        gateway_close(s);
    }
}

// The modem closes while each worker is inside a fetch: the close neither waits nor frees, and each worker frees
// its session once its fetch has ended.
TEST_F(GatewaySession, CloseDuringAFetchLeavesTheWorkerToFree)
{
    std::mutex m;
    std::condition_variable cv;
    bool answer = false;
    loopback::server srv([&](int fd, loopback::server &self) {
        std::string head = loopback::read_request(fd);
        if (head.empty())
            return;
        self.record(head);
        {
            std::unique_lock<std::mutex> g(m);
            cv.wait(g, [&] { return answer; });
        }
        loopback::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    });
    ASSERT_TRUE(srv.ok());
    std::string front = "http://127.0.0.1:" + std::to_string(srv.port()) + "/";
    gateway_hosts hosts = gateway_default_hosts;
    hosts.news_hn = front.c_str();
    gateway_set_hosts(&hosts);
    const int calls = 8;
    for (int i = 0; i < calls; i++) {
        gateway_session *s = gateway_open(31, 9);
        ASSERT_NE(s, nullptr);
        put(s, "2\r");
        ASSERT_TRUE(wait_until([&] { return static_cast<int>(srv.recorded().size()) == i + 1; }));
        put(s, "q\r");
        gateway_close(s);
    }
    EXPECT_EQ(gateway_sessions_alive(), calls);
    {
        std::lock_guard<std::mutex> g(m);
        answer = true;
    }
    cv.notify_all();
    EXPECT_TRUE(wait_until([] { return gateway_sessions_alive() == 0; }));
}

} // namespace
