// The modem end to end in pondrel-headless: a terminal firmware types AT commands and dials through the
// console's UART, and everything it receives lands in the extended-RAM image of the run.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "gateway_fixture.h"
#include "headless_fixture.h"
#include "support/loopback_server.h"
#include "support/terminal_fw.h"

namespace {

using terminal_fw::send;
using terminal_fw::wait_for;

template <size_t N>
std::string raw(const char (&text)[N])
{
    return std::string(text, N - 1);
}

// Reads from the connection until `count` bytes came, the peer closed, or it stayed quiet for 10 s.
std::string read_bytes(int fd, size_t count)
{
    std::string got;
    while (got.size() < count) {
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            break;
        char buf[256];
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, count - got.size()));
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

struct ModemHeadless : HeadlessFixture {
    // Runs the script for the frames given, from a zeroed extended RAM; returns the conversation.
    std::string converse(const std::vector<terminal_fw::step> &script, std::vector<std::string> args,
                         testfs::run_result *result = nullptr)
    {
        const std::vector<uint8_t> image = terminal_fw::program(script);
        EXPECT_EQ(image.size(), 4096u);
        firmware(image);
        const std::string nv = dir + "/console.nv";
        EXPECT_TRUE(testfs::write_file(nv, std::vector<uint8_t>(8192, 0)));
        args.insert(args.end(), {"--nvram", nv});
        testfs::run_result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        if (result)
            *result = r;
        return terminal_fw::conversation(testfs::read_file(nv));
    }
};

TEST_F(ModemHeadless, CommandModeThroughTheUart)
{
    // No peer options: the modem answers, with the default target "builtin".
    const std::string got = converse({send("AT\r"), wait_for('K'), send("ATV0\r"), wait_for('\r'), wait_for('\r'),
                                      send("ATQ1I\r"), wait_for('m'), send("ATZ\r"), wait_for('K')},
                                     {"--frames", "60"});
    EXPECT_EQ(got, "AT\r\r\nOK\r\nATV0\r0\rATQ1I\r\r\npondrel virtual mATZ\r\r\nOK\r\n");
}

TEST_F(ModemHeadless, TelnetHostThroughTheUart)
{
    // The host asks for terminal type and offers echo, greets with a doubled 0xFF, then expects the modem's
    // replies and one typed line in which the console's 0xFF arrives doubled.
    std::mutex lock;
    std::string host_got;
    loopback::server host([&](int fd, loopback::server &) {
        loopback::write_all(fd, raw("\xff\xfd\x18\xff\xfb\x01"
                                    "HELLO\xff\xff>"));
        const std::string got = read_bytes(fd, 6 + 6);
        {
            std::lock_guard<std::mutex> hold(lock);
            host_got = got;
        }
        loopback::write_all(fd, "BYE");
    });
    ASSERT_TRUE(host.ok());
    const std::string number = "5551234";
    const std::string book = "1=x," + number + "=127.0.0.1:" + std::to_string(host.port());

    setenv("PONDREL_MODEM_LOG", "1", 1);
    testfs::run_result r;
    const std::string got = converse({send("ATE0\r"), wait_for('K'), send("ATDT" + number + "\r"), wait_for('>'),
                                      send(raw("hi\xff!\r")), wait_for('E'), wait_for('R'), wait_for('\n')},
                                     {"--frames", "3000", "--phonebook", book}, &r);
    unsetenv("PONDREL_MODEM_LOG");

    EXPECT_EQ(got, raw("ATE0\r\r\nOK\r\n\r\nCONNECT 9600\r\nHELLO\xff>BYE\r\nNO CARRIER\r\n"));
    {
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(host_got, raw("\xff\xfc\x18\xff\xfd\x01"
                                "hi\xff\xff!\r"));
    }
    EXPECT_NE(r.err.find("[modem] dial '" + number + "' -> 127.0.0.1:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[modem] -> NO CARRIER\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[serial] URTC=18 baud=9600\n"), std::string::npos) << r.err;
}

TEST_F(ModemHeadless, BuiltInGatewayShowsTheWebLinkPrefixsHallOfFame)
{
    // --weblink without the Web Link's cartridge: the modem stays the peer, and the gateway's Hall of Fame page
    // is the text page under the prefix.
    const std::string prefix = dir + "/scores_";
    ASSERT_TRUE(testfs::write_text(prefix + "hall_of_fame.txt", "MY HALL\n\nGAME 1234\n"));
    const std::string got =
        converse({send("ATDT\r"), wait_for('>'), send("7\r"), wait_for('>'), send("q\r"), wait_for('C')},
                 {"--frames", "6000", "--weblink", prefix});
    EXPECT_EQ(got, "ATDT\r\r\nCONNECT 9600\r\n\r\nCONNECTED TO PONDREL GATEWAY" + gwtest::menu_text +
                       "7\r\n\r\nLoading...\r\nMY HALL\r\n\r\nGAME 1234\r\n-1/1 P B M #>"
                       "q\r\n\r\nGoodbye!\r\n\r\nNO CARRIER\r\n");
}

TEST_F(ModemHeadless, ATypedFileAddressReadsOnlyTheDataFolder)
{
    // A console program that reads local pages through the gateway, hangs up, dials a host and sends it all
    // it has read. Only the data folder (the --weblink prefix's) may be read; the user's other files may not.
    const std::string data = dir + "/data/", secret = dir + "/secret.txt";
    std::filesystem::create_directories(data);
    ASSERT_TRUE(testfs::write_text(secret, "TOP SECRET KEY\n"));
    ASSERT_TRUE(testfs::write_text(data + "notes.txt", "NOTES INSIDE\n"));
    ASSERT_TRUE(testfs::write_text(data + "scores_hall_of_fame.txt", "MY HALL\n\nGAME 1234\n"));
    std::mutex lock;
    std::string leaked;
    loopback::server listener([&](int fd, loopback::server &) {
        const std::string got = read_bytes(fd, 1 << 20);
        std::lock_guard<std::mutex> hold(lock);
        leaked += got;
    });
    ASSERT_TRUE(listener.ok());

    const std::string got =
        converse({send("ATE0\r"), wait_for('K'), send("ATDT\r"), wait_for('>'), send("7\r"), wait_for('>'),
                  send("G file://" + secret + "\r"), wait_for('>'), send("G file://" + data + "notes.txt\r"),
                  wait_for('>'), send("q\r"), wait_for('R'), wait_for('\n'),
                  send("ATDT127.0.0.1:" + std::to_string(listener.port()) + "\r"), wait_for('T'), wait_for('\n'),
                  terminal_fw::forward_received()},
                 {"--frames", "12000", "--weblink", data + "scores_"});
    EXPECT_NE(got.find("MY HALL"), std::string::npos) << got;
    EXPECT_NE(got.find("NOTES INSIDE"), std::string::npos) << got;
    EXPECT_NE(got.find("Error: file refused (outside\r\nthe data folder):\r\n"), std::string::npos) << got;
    EXPECT_EQ(got.find("TOP SECRET"), std::string::npos) << got;
    listener.stop();
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_NE(leaked.find("NOTES INSIDE"), std::string::npos) << leaked;
    EXPECT_EQ(leaked.find("TOP SECRET"), std::string::npos) << leaked;
}

TEST_F(ModemHeadless, RunEndsCleanlyWhileTheGatewayIsInsideAFetch)
{
    // The page's server takes the request and never answers: the run ends with the worker still fetching.
    loopback::server page([](int fd, loopback::server &self) {
        const std::string head = loopback::read_request(fd);
        if (!head.empty())
            self.record(head);
        self.wait_for_stop();
    });
    ASSERT_TRUE(page.ok());
    const std::string address = "127.0.0.1:" + std::to_string(page.port()) + "/slow";
    const std::string got = converse(
        {send("ATE0\r"), wait_for('K'), send("ATD\r"), wait_for('>'), send("G " + address + "\r"), wait_for('.')},
        {"--frames", "3000"});
    EXPECT_EQ(got, "ATE0\r\r\nOK\r\n\r\nCONNECT 9600\r\n\r\nCONNECTED TO PONDREL GATEWAY" + gwtest::menu_text + "G " +
                       address + "\r\n\r\nLoading...");
    ASSERT_EQ(page.recorded().size(), 1u);
    EXPECT_EQ(loopback::request_target(page.recorded()[0]), "/slow");
}

TEST_F(ModemHeadless, AFloodingHostHoldsNeitherTheFramesNorTheEnd)
{
    // The host sends nothing but telnet IAC NOP pairs, as fast as the line takes them.
    std::atomic<uint64_t> sent{0};
    loopback::server host(loopback::flood(raw("\xff\xf1"), &sent));
    ASSERT_TRUE(host.ok());
    firmware(terminal_fw::program({send("ATD\r")}));
    const std::vector<std::string> dial = {"--bios", bios, "--modem", "127.0.0.1:" + std::to_string(host.port())};
    auto with = [&dial](std::vector<std::string> more) {
        more.insert(more.begin(), dial.begin(), dial.end());
        return more;
    };

    // The frames keep coming: the run ends by itself.
    {
        testfs::background_run child(headless_program, with({"--frames", "300"}));
        testfs::run_result r;
        ASSERT_TRUE(child.wait(120, &r)) << "the run did not end";
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_GT(sent.load(), 0u);
    }

    // SIGTERM during the flood ends the run at once.
    sent = 0;
    testfs::background_run child(headless_program, with({"--frames", "100000000"}));
    for (int i = 0; i < 6000 && sent.load() < 4 * 1024 * 1024; i++)
        usleep(10 * 1000);
    ASSERT_GE(sent.load(), 4u * 1024 * 1024) << "the flood did not get going";
    ::kill(child.pid(), SIGTERM);
    testfs::run_result r;
    int signal_number = 0;
    ASSERT_TRUE(child.wait(20, &r, &signal_number)) << "SIGTERM did not end the run";
    EXPECT_TRUE(signal_number == SIGTERM || r.status == 0) << r.err;
}

TEST_F(ModemHeadless, SerialRawKeepsTheModemOut)
{
    testfs::run_result r;
    const std::string got = converse({send("AT\r")}, {"--frames", "20", "--serial-raw"}, &r);
    EXPECT_EQ(got, "");
    EXPECT_NE(r.err.find("TX f=0 41 A\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" 0D .\n"), std::string::npos) << r.err;
}

} // namespace
