// The Web Link end to end: pondrel-headless runs the synthetic "PCConnect" cartridge, which
// plays the console's side of the upload over the emulated UART, and the Web Link saves its
// score table into the Hall of Fame under the --weblink prefix.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/pcconnect_cart.h"

namespace {

const std::string program = PONDREL_HEADLESS_PATH;

// Time enough for a whole session: half a second before START, the table at 9,600 bit/s, the
// text shown for five seconds, the end of the link.
const std::string FRAMES = "500";

struct WebLinkRun : ::testing::Test {
    testfs::scoped_dir dir{"weblink-headless"};
    std::string prefix = dir.path + "/hof_";

    void SetUp() override
    {
        const std::vector<uint8_t> boot = pcconnect::boot_firmware();
        const std::vector<uint8_t> cart = pcconnect::cartridge();
        ASSERT_EQ(boot.size(), 4096u);
        ASSERT_FALSE(cart.empty());
        ASSERT_TRUE(testfs::write_file(dir / "internal.bin", boot));
        ASSERT_TRUE(testfs::write_file(dir / "external.bin", std::vector<uint8_t>(1024, 0xFF)));
        ASSERT_TRUE(testfs::write_file(dir / "pcconnect.bin", cart));
        std::vector<uint8_t> other = cart;
        pcconnect::write_header(other, "Othergame");
        ASSERT_TRUE(testfs::write_file(dir / "other.bin", other));
        setenv("PONDREL_WEBLINK_LOG", "1", 1);
    }
    void TearDown() override { unsetenv("PONDREL_WEBLINK_LOG"); }

    testfs::run_result run(const std::string &cart, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--bios", dir.path,   "--cart", dir / cart, "--weblink",
                                         prefix,   "--frames", FRAMES,   "--nvram",  dir / "nv.bin"};
        args.insert(args.end(), extra.begin(), extra.end());
        return testfs::run(program, args);
    }

    std::vector<std::string> log_rows()
    {
        std::vector<std::string> rows;
        for (const std::string &line : testfs::lines_of(testfs::read_text(prefix + "hall_of_fame.tsv")))
            if (!line.empty() && line[0] != '#')
                rows.push_back(line);
        return rows;
    }
};

// The Web Link's log lines without their "[weblink %6u] " time stamps.
std::vector<std::string> weblink_lines(const std::string &err)
{
    std::vector<std::string> out;
    for (const std::string &line : testfs::lines_of(err))
        if (line.rfind("[weblink ", 0) == 0 && line.size() > 16 && line[15] == ']')
            out.push_back(line.substr(17));
    return out;
}

std::string hex_of(const std::vector<uint8_t> &table, int record)
{
    std::string hex;
    char two[3];
    for (int i = 0; i < 64; i++) {
        std::snprintf(two, sizeof two, "%02X", table[record * 64 + i]);
        hex += two;
    }
    return hex;
}

// The columns after the time of each log row.
std::vector<std::string> without_time(const std::vector<std::string> &rows)
{
    std::vector<std::string> out;
    for (const std::string &row : rows)
        out.push_back(row.substr(row.find('\t') + 1));
    return out;
}

} // namespace

TEST_F(WebLinkRun, UploadReachesTheLogAndBothPagesOnceOnly)
{
    const std::vector<uint8_t> table = pcconnect::score_table();
    // Records are appended from the last to the first.
    const std::vector<std::string> rows = {
        "7777\tFrog  <Hop> & 2\t9990\t" + hex_of(table, 2),
        "0A31\tBatman & Robin\t12:34\t" + hex_of(table, 1),
        "1A21\tCentipede\t000276\t" + hex_of(table, 0),
    };
    const struct {
        int added;
        std::string text; // laid out for the cartridge's 25-column rows
    } runs[] = {
        {3, "3 SCORES SAVED TO THE    PONDREL HALL OF FAME!"},
        {0, "HALL OF FAME CHECKED - NONEW SCORES"},
    };
    for (const auto &r : runs) {
        SCOPED_TRACE("run adding " + std::to_string(r.added));
        std::remove((dir / "nv.bin").c_str());
        testfs::run_result result = run("pcconnect.bin");
        ASSERT_EQ(result.status, 0) << result.err;
        // The first tick, after frame 0, sees the receiver that the cartridge has just enabled.
        EXPECT_NE(result.err.find("\n[weblink      0] receiver on (URTC=18)\n"), std::string::npos) << result.err;
        const std::vector<std::string> expected = {
            "receiver on (URTC=18)",
            "send 01 FE",
            "link established",
            "send 05 FA",
            "table received, " + std::to_string(r.added) + " new or changed record(s)",
            "send text \"" + r.text + "\"",
            "send 03 FC",
            // The cartridge switches the UART off right after its confirmation, so the tick that
            // finds the confirmation sees the receiver off first.
            "receiver off (URTC=00)",
            "link terminated",
        };
        EXPECT_EQ(weblink_lines(result.err), expected) << result.err;

        // What the cartridge saw, from its extended RAM.
        const std::vector<uint8_t> nv = testfs::read_file(dir / "nv.bin");
        ASSERT_EQ(nv.size(), 8192u);
        EXPECT_EQ(nv[pcconnect::NV_STARTS], 1);
        EXPECT_EQ(nv[pcconnect::NV_TABLES], 1);
        EXPECT_EQ(nv[pcconnect::NV_TEXTS], 1);
        EXPECT_EQ(nv[pcconnect::NV_TEXT_SUM], 0xFF) << "text checksum";
        EXPECT_EQ(nv[pcconnect::NV_ENDED], 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(&nv[pcconnect::NV_TEXT])), r.text);

        // The second run appends nothing: every row is there once.
        EXPECT_EQ(without_time(log_rows()), rows);

        const std::string text = testfs::read_text(prefix + "hall_of_fame.txt");
        for (const char *part : {"\nFROG  <HOP> & 2\n Best 9990\n", "\nBATMAN & ROBIN\n Score 12:34\n  on ",
                                 "\nCENTIPEDE\n Best 000276\n", "\nRECENT UPLOADS\n"})
            EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
        const std::string html = testfs::read_text(prefix + "hall_of_fame.html");
        for (const char *part : {"<tr><td><b>Batman &amp; Robin</b></td><td>Batman &amp; Robin</td>"
                                 "<td class=\"lcd\">12:34</td>",
                                 "<td><b>Frog&nbsp; &lt;Hop&gt; &amp; 2</b></td>"})
            EXPECT_NE(html.find(part), std::string::npos) << part;
        EXPECT_EQ(html.find("<Hop>"), std::string::npos);
    }
}

TEST_F(WebLinkRun, PeerNeedsTheCartridgeAndRawModeOnlyLogsTheConsoleBytes)
{
    // Another cartridge: the Web Link is not the peer and never speaks.
    testfs::run_result other = run("other.bin");
    ASSERT_EQ(other.status, 0) << other.err;
    EXPECT_TRUE(weblink_lines(other.err).empty()) << other.err;
    EXPECT_FALSE(testfs::exists(prefix + "hall_of_fame.tsv"));

    // With the raw serial log the console's bytes go only to that log, yet the Web Link is
    // still ticked: it asks for START again and again and never hears the answer.
    testfs::run_result raw = run("pcconnect.bin", {"--serial-raw"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    const std::vector<std::string> lines = weblink_lines(raw.err);
    ASSERT_GE(lines.size(), 2u) << raw.err;
    EXPECT_EQ(lines[0], "receiver on (URTC=18)");
    EXPECT_EQ(lines[1], "send 01 FE");
    EXPECT_EQ(lines.size(), 2u) << "the START repeats are not logged";
    std::vector<std::string> answers;
    for (const std::string &line : testfs::lines_of(raw.err))
        if (line.rfind("TX f=", 0) == 0)
            answers.push_back(line.substr(line.find(' ', 5) + 1));
    // 01 FE at frames 30, 150, 270 and 390 (every 2,001 ms or more), each answered 02 FD.
    EXPECT_EQ(answers, (std::vector<std::string>{"02 .", "FD .", "02 .", "FD .", "02 .", "FD .", "02 .", "FD ."}));
    EXPECT_FALSE(testfs::exists(prefix + "hall_of_fame.tsv"));
}
