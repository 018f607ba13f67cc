// The Web Link protocol as timed byte exchanges: what the console sends before each tick, the
// tick's time and receiver bit, and the one message (or none) and the status line that the tick
// must produce. A stand-in for the console's UART register and receive queue records each
// message; the Hall of Fame goes to a scratch folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/images.h"
#include "link/hof.h"
#include "link/weblink.h"
#include "support/files.h"
#include "support/pcconnect_cart.h"

namespace {

using bytes = std::vector<uint8_t>;

uint8_t fake_urtc;
std::vector<bytes> fake_sent;

uint8_t fake_control(void)
{
    return fake_urtc;
}

size_t fake_push(const uint8_t *data, size_t count)
{
    fake_sent.emplace_back(data, data + count);
    return count;
}

constexpr uint8_t ON = 0x18; // receiver (bit 3) and transmitter on
constexpr uint8_t OFF = 0x10; // transmitter only
constexpr int KEEP = -1;

bytes cmd(uint8_t command)
{
    return {command, static_cast<uint8_t>(~command)};
}

bytes operator+(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The text message as the cartridge must receive it: every byte, checksum included, sums to 0xFF.
bytes text_message(const std::string &text)
{
    bytes m = {0x0B, 0xF4};
    m.insert(m.end(), text.begin(), text.end());
    m.push_back(0x01);
    unsigned sum = 0;
    for (uint8_t b : m)
        sum += b;
    m.push_back(static_cast<uint8_t>(0xFF - (sum & 0xFF)));
    return m;
}

bytes one_record_table()
{
    bytes t = pcconnect::score_record(0x1A21, "Centipede", "000276");
    t.resize(640, 0);
    return t;
}

const bytes empty_table(640, 0);

// The reply with its last byte (the checksum) changed.
bytes bad_checksum(bytes reply)
{
    reply.back() ^= 0x5A;
    return reply;
}

const char *const WAITING = "Web Link: waiting for START";
const char *const READING = "Web Link: reading scores";
const char *const SAVING = "Web Link: saving";
const char *const FAILED = "Web Link: link failed";
const char *const NO_NEW = "Web Link: no new scores";

// One tick: the receiver bits it sees (KEEP: as before), the bytes the console sent before
// it, the message it must send (empty: none) and the status line after it (null: none).
struct step {
    uint32_t at;
    int urtc;
    bytes reply;
    bytes sent;
    const char *status;
};

struct WebLink : ::testing::Test {
    testfs::scoped_dir dir{"weblink"};
    std::string prefix = dir.path + "/";

    void SetUp() override
    {
        static const weblink_console fake = {fake_control, fake_push};
        weblink_set_console(&fake);
        unsetenv("PONDREL_WEBLINK_LOG");
        fake_urtc = 0;
        ASSERT_EQ(weblink_init(prefix.c_str()), 0);
    }
    void TearDown() override { weblink_set_console(nullptr); }

    // Runs the steps with every time moved by base (the clock may wrap in between).
    void run(const std::vector<step> &steps, uint32_t base = 0)
    {
        for (size_t i = 0; i < steps.size(); i++) {
            const step &s = steps[i];
            SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(s.at));
            if (s.urtc != KEEP)
                fake_urtc = static_cast<uint8_t>(s.urtc);
            for (uint8_t b : s.reply)
                weblink_tx_byte(b, nullptr);
            fake_sent.clear();
            weblink_tick(base + s.at);
            if (s.sent.empty()) {
                EXPECT_TRUE(fake_sent.empty()) << "sent " << fake_sent.size() << " message(s)";
            } else {
                ASSERT_EQ(fake_sent.size(), 1u);
                EXPECT_EQ(fake_sent[0], s.sent);
            }
            const char *status = weblink_status_text();
            EXPECT_STREQ(status, s.status);
        }
    }

    std::vector<std::string> log_rows()
    {
        std::vector<std::string> rows;
        for (const std::string &line : testfs::lines_of(testfs::read_text(dir / "hall_of_fame.tsv")))
            if (!line.empty() && line[0] != '#')
                rows.push_back(line);
        return rows;
    }
};

// Steps that take a fresh module from the receiver switching on at 0 to the text message at
// 1000, after the table reply; the text expected is given.
std::vector<step> upload_steps(const bytes &reply, const bytes &text, uint32_t table_at = 1000)
{
    return {
        {0, ON, {}, {}, nullptr},
        {501, KEEP, {}, cmd(0x01), WAITING},
        {600, KEEP, cmd(0x02), cmd(0x05), READING},
        {table_at, KEEP, reply, text, SAVING},
    };
}

} // namespace

TEST_F(WebLink, GoodUploadRunsEverySessionStepAndSavesTheTable)
{
    const std::string many = "2 SCORES SAVED TO THE    PONDREL HALL OF FAME!";
    const char *const done = "Web Link: 2 scores saved to the Hall of Fame";
    bytes table = pcconnect::score_table();
    table.resize(128); // Centipede and the nameless record
    table.resize(640, 0xFF);
    const bytes reply = pcconnect::table_reply(table);
    std::vector<step> steps = {
        {0, OFF, {}, {}, nullptr},
        {100, ON, {}, {}, nullptr}, // receiver on
        {600, KEEP, {}, {}, nullptr}, // 500 ms: still settling
        {601, KEEP, {}, cmd(0x01), WAITING},
        {650, KEEP, cmd(0x02), cmd(0x05), READING},
        {700, KEEP, bytes(reply.begin(), reply.begin() + 300), {}, READING}, // part of the table
        {800, KEEP, bytes(reply.begin() + 300, reply.end()), text_message(many), SAVING},
        {900, OFF, cmd(0x0C), {}, SAVING}, // acknowledged; the receiver no longer matters
        {5900, KEEP, {}, {}, SAVING}, // the text stays shown 5 s
        {5901, KEEP, {}, cmd(0x03), SAVING},
        {6000, KEEP, cmd(0x04), {}, done},
        {6100, ON, {}, {}, done},
        {10000, KEEP, {}, {}, done},
        {10001, KEEP, {}, cmd(0x01), done}, // a new session shows the last result
        {10100, OFF, {}, {}, nullptr}, // receiver off: idle
        {10200, ON, {}, {}, nullptr},
        {10701, KEEP, {}, cmd(0x01), done},
    };
    run(steps);
    EXPECT_EQ(weblink_sessions(), 1u);
    std::vector<std::string> rows = log_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].find("\t0A31\tBatman & Robin\t12:34\t"), std::string::npos) << rows[0];
    EXPECT_NE(rows[1].find("\t1A21\tCentipede\t000276\t"), std::string::npos) << rows[1];
    EXPECT_NE(testfs::read_text(dir / "hall_of_fame.txt").find("CENTIPEDE"), std::string::npos);
    EXPECT_NE(testfs::read_text(dir / "hall_of_fame.html").find("Batman &amp; Robin"), std::string::npos);

    // A reset forgets the last result but not the session count.
    weblink_reset();
    run({{20000, ON, {}, {}, nullptr}, {20501, KEEP, {}, cmd(0x01), WAITING}});
    EXPECT_EQ(weblink_sessions(), 1u);
    ASSERT_EQ(weblink_init(prefix.c_str()), 0);
    EXPECT_EQ(weblink_sessions(), 0u);
}

// Each wait, ticked exactly at its limit (nothing happens) and one millisecond later; once
// with small times and once across the wrap of the 32-bit clock.
struct timeout_case {
    const char *name;
    std::vector<step> lead; // brings a fresh module to the wait, which starts at `start`
    uint32_t start;
    uint32_t limit;
    const char *status_before;
    bytes sent_after;
    const char *status_after;
};

TEST_F(WebLink, EveryWaitEndsOneMillisecondAfterItsLimit)
{
    const bytes empty_reply = pcconnect::table_reply(empty_table);
    const bytes no_new = text_message("HALL OF FAME CHECKED - NONEW SCORES");
    std::vector<step> to_ending = upload_steps(empty_reply, no_new);
    to_ending.push_back({4001, KEEP, {}, cmd(0x03), SAVING});
    std::vector<step> to_done = to_ending;
    to_done.push_back({4100, KEEP, cmd(0x04), {}, NO_NEW});
    std::vector<step> to_failed = {
        {0, ON, {}, {}, nullptr},
        {501, KEEP, {}, cmd(0x01), WAITING},
        {600, KEEP, cmd(0x02), cmd(0x05), READING},
        {700, KEEP, cmd(0x07), cmd(0x01), WAITING},
        {800, KEEP, cmd(0x02), cmd(0x05), READING},
        {900, KEEP, cmd(0x07), cmd(0x01), WAITING},
        {950, KEEP, cmd(0x02), cmd(0x05), READING},
        {1000, KEEP, cmd(0x07), {}, FAILED},
    };
    std::vector<step> to_partial_table = upload_steps({}, {}, 0);
    to_partial_table.pop_back();
    to_partial_table.push_back({800, KEEP, bytes(empty_reply.begin(), empty_reply.begin() + 200), {}, READING});
    std::vector<step> to_acknowledged = upload_steps(empty_reply, no_new, 700);
    to_acknowledged.push_back({1000, KEEP, cmd(0x0C), {}, SAVING});

    const std::vector<timeout_case> cases = {
        {"receiver settles",
         {{0, OFF, {}, {}, nullptr}, {1000, ON, {}, {}, nullptr}},
         1000,
         500,
         nullptr,
         cmd(0x01),
         WAITING},
        {"START repeat",
         {{0, ON, {}, {}, nullptr}, {1000, KEEP, {}, cmd(0x01), WAITING}},
         1000,
         2000,
         WAITING,
         cmd(0x01),
         WAITING},
        {"table never comes",
         {{0, ON, {}, {}, nullptr}, {501, KEEP, {}, cmd(0x01), WAITING}, {1000, KEEP, cmd(0x02), cmd(0x05), READING}},
         1000,
         5000,
         READING,
         cmd(0x01),
         WAITING},
        {"table stops midway", to_partial_table, 600, 5000, READING, cmd(0x01), WAITING},
        {"no acknowledgement", upload_steps(empty_reply, no_new), 1000, 3000, SAVING, cmd(0x03), SAVING},
        {"text shown after the acknowledgement", to_acknowledged, 1000, 5000, SAVING, cmd(0x03), SAVING},
        {"no end confirmation", to_ending, 4001, 3000, SAVING, {}, NO_NEW},
        {"done, receiver still on", to_done, 4100, 4000, NO_NEW, cmd(0x01), NO_NEW},
        {"failed, receiver still on", to_failed, 1000, 4000, FAILED, cmd(0x01), WAITING},
    };
    for (uint32_t base : {0u, 0xFFFFF000u}) {
        for (const timeout_case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (base ? " across the wrap" : ""));
            ASSERT_EQ(weblink_init(prefix.c_str()), 0);
            run(c.lead, base);
            run({{c.start + c.limit, KEEP, {}, {}, c.status_before},
                 {c.start + c.limit + 1, KEEP, {}, c.sent_after, c.status_after}},
                base);
        }
    }
}

TEST_F(WebLink, ThreeFailedReadsEndTheSessionAndTheNextStartsAfresh)
{
    const bytes good = pcconnect::table_reply(one_record_table());
    const bytes bad = bad_checksum(good);
    const std::string one = "1 SCORE SAVED TO THE     PONDREL HALL OF FAME!";
    run({
        {0, ON, {}, {}, nullptr},
        {501, KEEP, {}, cmd(0x01), WAITING},
        {600, KEEP, cmd(0x02), cmd(0x05), READING},
        {700, KEEP, bad, cmd(0x01), WAITING}, // first failure: START again
        {800, KEEP, cmd(0x02), cmd(0x05), READING},
        {900, KEEP, bad, cmd(0x01), WAITING}, // second
        {1000, KEEP, cmd(0x02), cmd(0x05), READING},
        {1100, KEEP, bad, {}, FAILED}, // third: given up, nothing sent
        {5100, KEEP, {}, {}, FAILED},
        {5101, KEEP, {}, cmd(0x01), WAITING}, // a new session, with three attempts again
        {5200, KEEP, cmd(0x02), cmd(0x05), READING},
        {5300, KEEP, bad, cmd(0x01), WAITING},
        {5400, KEEP, cmd(0x02), cmd(0x05), READING},
        {5500, KEEP, bad, cmd(0x01), WAITING},
        {5600, KEEP, cmd(0x02), cmd(0x05), READING},
        {5700, KEEP, good, text_message(one), SAVING},
    });
    // Only the good table reached the log.
    EXPECT_EQ(log_rows().size(), 1u);
    EXPECT_EQ(weblink_sessions(), 0u);
}

TEST_F(WebLink, ReplyThatIsNotTheTableFailsWithoutWaiting)
{
    run({
        {0, ON, {}, {}, nullptr},
        {501, KEEP, {}, cmd(0x01), WAITING},
        {600, KEEP, cmd(0x02), cmd(0x05), READING},
        {700, KEEP, {0x06}, {}, READING}, // one byte: not yet judged
        {800, KEEP, {0xF8}, cmd(0x01), WAITING}, // 06 F8
        {900, KEEP, cmd(0x02), cmd(0x05), READING},
        {950, KEEP, cmd(0x02), cmd(0x01), WAITING}, // a late answer to a repeated START
        {1000, OFF, {}, {}, nullptr}, // receiver off while waiting: idle
    });
    EXPECT_FALSE(testfs::exists(dir / "hall_of_fame.tsv"));
}

TEST_F(WebLink, StartRequestRepeatsWhileUnanswered)
{
    run({
        {0, ON, {}, {}, nullptr},
        {400, OFF, {}, {}, nullptr}, // off again within 500 ms: nothing sent
        {450, ON, {}, {}, nullptr},
        {950, KEEP, {}, {}, nullptr},
        {951, KEEP, {}, cmd(0x01), WAITING},
        {2951, KEEP, {0x02, 0xFC}, {}, WAITING}, // not the complement: no link
        {2952, KEEP, {}, cmd(0x01), WAITING}, // counted from the last send
        {4952, KEEP, {}, {}, WAITING},
        {4953, KEEP, {}, cmd(0x01), WAITING},
        {9000, KEEP, {}, cmd(0x01), WAITING}, // no time-out: it goes on
        {9100, KEEP, cmd(0x02), cmd(0x05), READING},
        {9200, OFF, {}, {}, READING}, // receiver off while reading: not looked at
    });
}

TEST_F(WebLink, TableMayArriveOverSeveralTicksAndExtraBytesAreIgnored)
{
    const bytes reply = pcconnect::table_reply(one_record_table());
    const bytes first(reply.begin(), reply.begin() + 300);
    // 600 bytes after the reply: the receive buffer keeps its first 1,024 bytes.
    const bytes rest = bytes(reply.begin() + 300, reply.end()) + bytes(600, 0x55);
    run({
        {0, ON, {}, {}, nullptr},
        {501, KEEP, {}, cmd(0x01), WAITING},
        {600, KEEP, cmd(0x02), cmd(0x05), READING},
        {1000, KEEP, first, {}, READING},
        // Well past the read time-out, but the tick finds the whole table.
        {9000, KEEP, rest, text_message("1 SCORE SAVED TO THE     PONDREL HALL OF FAME!"), SAVING},
    });
    EXPECT_EQ(log_rows().size(), 1u);
}

// The text for the cartridge and the status line for each kind of result.
TEST_F(WebLink, AnswerTextsFollowTheResult)
{
    enum where { FOLDER, BLOCKED, TOO_LONG };
    struct answer_case {
        const char *name;
        bytes table;
        bool saved_before; // the same table already in the log
        where prefix;
        std::string text;
        const char *done;
        uint32_t sessions;
        size_t rows;
    };
    const char *const not_written = "Web Link: could not write the Hall of Fame file";
    const std::string refused = "COULD NOT WRITE THE HALL OF FAME FILE";
    const std::vector<answer_case> cases = {
        {"many", pcconnect::score_table(), false, FOLDER, "3 SCORES SAVED TO THE    PONDREL HALL OF FAME!",
         "Web Link: 3 scores saved to the Hall of Fame", 1, 3},
        {"one", one_record_table(), false, FOLDER, "1 SCORE SAVED TO THE     PONDREL HALL OF FAME!",
         "Web Link: 1 score saved to the Hall of Fame", 1, 1},
        {"empty table", empty_table, false, FOLDER, "HALL OF FAME CHECKED - NONEW SCORES", NO_NEW, 1, 0},
        {"same table again", pcconnect::score_table(), true, FOLDER, "HALL OF FAME CHECKED - NONEW SCORES", NO_NEW, 1,
         3},
        {"log cannot be opened", one_record_table(), false, BLOCKED, refused, not_written, 0, 0},
        {"prefix too long", one_record_table(), false, TOO_LONG, refused, not_written, 0, 0},
    };
    for (const answer_case &c : cases) {
        SCOPED_TRACE(c.name);
        testfs::scoped_dir here("weblink-answer");
        std::string p = here.path + "/";
        if (c.prefix == BLOCKED) {
            // A regular file where the prefix expects a folder.
            ASSERT_TRUE(testfs::write_text(here / "blocker", "x"));
            p = here.path + "/blocker/";
        } else if (c.prefix == TOO_LONG) {
            // Names the same folder, but with more characters than the prefix may hold: cut
            // short it would name a file of another name or in another place.
            while (p.size() < 1100)
                p += "./";
        }
        if (c.saved_before) {
            ASSERT_EQ(hof_save_table(p.c_str(), c.table.data(), 1000000000), static_cast<int>(c.rows));
        }
        ASSERT_EQ(weblink_init(p.c_str()), c.prefix == TOO_LONG ? -1 : 0);
        run(upload_steps(pcconnect::table_reply(c.table), text_message(c.text)));
        run({{1100, KEEP, cmd(0x0C), {}, SAVING},
             {6101, KEEP, {}, cmd(0x03), SAVING},
             {6200, KEEP, cmd(0x04), {}, c.done},
             {6300, KEEP, {}, {}, c.done}});
        EXPECT_EQ(weblink_sessions(), c.sessions);
        size_t rows = 0;
        for (const std::string &line : testfs::lines_of(testfs::read_text(here / "hall_of_fame.tsv")))
            rows += !line.empty() && line[0] != '#';
        EXPECT_EQ(rows, c.rows);
        if (c.prefix != FOLDER) {
            // Nothing was written anywhere.
            std::vector<std::string> names;
            for (const auto &e : std::filesystem::recursive_directory_iterator(here.path))
                names.push_back(e.path().filename().string());
            EXPECT_EQ(names, std::vector<std::string>(c.prefix == BLOCKED ? 1 : 0, "blocker"));
        }
    }
}

TEST(WebLinkLayout, WordsFillTwentyFiveColumnRows)
{
    std::string row_of_words;
    std::string many_words;
    for (int i = 0; i < 60; i++)
        many_words += "WORD ";
    for (int i = 0; i < 10; i++)
        row_of_words += "WORD WORD WORD WORD WORD ";
    const struct {
        std::string text;
        std::string laid_out;
    } cases[] = {
        // The first row ends exactly after NO, so NEW follows with no space.
        {"HALL OF FAME CHECKED - NO NEW SCORES", "HALL OF FAME CHECKED - NONEW SCORES"},
        // The padding after HALL stands where the separating space was.
        {"COULD NOT WRITE THE HALL OF FAME FILE", "COULD NOT WRITE THE HALL OF FAME FILE"},
        {"  runs   of  spaces ", "runs of spaces"},
        {"", ""},
        {"    ", ""},
        // A word longer than a row starts a fresh row and runs on into the next.
        {"AB " + std::string(30, 'X') + " Y", "AB" + std::string(23, ' ') + std::string(30, 'X') + " Y"},
        // 255 characters at most, even when that ends in the separating space.
        {many_words, row_of_words + "WORD "},
        {std::string(300, 'Z'), std::string(255, 'Z')},
    };
    for (const auto &c : cases) {
        char out[256];
        const size_t n = weblink_layout_text(c.text.c_str(), out);
        EXPECT_EQ(std::string(out), c.laid_out) << "\"" << c.text << "\"";
        EXPECT_EQ(n, c.laid_out.size());
    }
}

TEST_F(WebLink, DebugLogLinesCarryTheTickTime)
{
    const bytes good = pcconnect::table_reply(one_record_table());
    const bytes bad = bad_checksum(good);
    const std::vector<step> session = {
        {100, ON, {}, {}, nullptr},
        {601, KEEP, {}, cmd(0x01), WAITING},
        {2602, KEEP, {}, cmd(0x01), WAITING}, // the repeat is not logged
        {2700, KEEP, cmd(0x02), cmd(0x05), READING},
        {2800, KEEP, cmd(0x07), cmd(0x01), WAITING},
        {2900, KEEP, cmd(0x02), cmd(0x05), READING},
        {3000, KEEP, bad, cmd(0x01), WAITING},
        {3100, KEEP, cmd(0x02), cmd(0x05), READING},
        {8101, KEEP, {}, {}, FAILED},
        {12102, KEEP, {}, cmd(0x01), WAITING},
        {12200, KEEP, cmd(0x02), cmd(0x05), READING},
        {12300, KEEP, good, text_message("1 SCORE SAVED TO THE     PONDREL HALL OF FAME!"), SAVING},
        {15301, KEEP, {}, cmd(0x03), SAVING},
        {15400, KEEP, cmd(0x04), {}, "Web Link: 1 score saved to the Hall of Fame"},
        {15500, OFF, {}, {}, nullptr},
    };
    char checksum_line[80];
    std::snprintf(checksum_line, sizeof checksum_line, "[weblink   3000] table checksum %02X, expected %02X",
                  bad.back(), good.back());
    const std::vector<std::string> expected = {
        "[weblink    100] receiver on (URTC=18)",
        "[weblink    601] send 01 FE",
        "[weblink   2700] link established",
        "[weblink   2700] send 05 FA",
        "[weblink   2800] unexpected reply 07 F8",
        "[weblink   2800] send 01 FE",
        "[weblink   2900] link established",
        "[weblink   2900] send 05 FA",
        checksum_line,
        "[weblink   3000] send 01 FE",
        "[weblink   3100] link established",
        "[weblink   3100] send 05 FA",
        "[weblink   8101] giving up",
        "[weblink  12102] send 01 FE",
        "[weblink  12200] link established",
        "[weblink  12200] send 05 FA",
        "[weblink  12300] table received, 1 new or changed record(s)",
        "[weblink  12300] send text \"1 SCORE SAVED TO THE     PONDREL HALL OF FAME!\"",
        "[weblink  15301] send 03 FC",
        "[weblink  15400] link terminated",
        "[weblink  15500] receiver off (URTC=10)",
    };
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "log on" : "log off");
        ASSERT_EQ(weblink_init(prefix.c_str()), 0);
        std::remove((dir / "hall_of_fame.tsv").c_str());
        fake_urtc = OFF;
        weblink_tick(0); // the receiver state is logged only when it changes
        if (on)
            setenv("PONDREL_WEBLINK_LOG", "", 1);
        ::testing::internal::CaptureStderr();
        run(session);
        const std::string err = ::testing::internal::GetCapturedStderr();
        unsetenv("PONDREL_WEBLINK_LOG");
        EXPECT_EQ(testfs::lines_of(err), on ? expected : std::vector<std::string>{});
    }
}

TEST(WebLinkCartridge, PresentOnlyWithTheTitleInSlotZero)
{
    const struct {
        const char *title;
        int slot;
        bool signed_header;
        int present;
    } cases[] = {
        {"PCConnect", 0, true, 1}, {"PCConnect", 1, true, 0},  {"PCConnec", 0, true, 0},
        {"pcconnect", 0, true, 0}, {" PCConnect", 0, true, 0}, {"PCConnect", 0, false, 0},
    };
    console_init();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.title) + " in slot " + std::to_string(c.slot));
        cart_unload(0);
        cart_unload(1);
        std::vector<uint8_t> image(32 * 1024, 0);
        pcconnect::write_header(image, c.title);
        if (!c.signed_header)
            image[CART_HEADER_SIGNATURE_AT - 0x40000] ^= 0x20;
        char message[256];
        ASSERT_EQ(cart_install_image(c.slot, image.data(), image.size(), message, sizeof message), 0) << message;
        EXPECT_EQ(weblink_cartridge_present(), c.present);
    }
    console_unload_roms();
}
