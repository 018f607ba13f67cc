// Hall of Fame: score-record parsing, the append-only log, best-score selection, the
// two pages, and the headless self-test.
#include "link/hof.h"
#include "support/files.h"

#include <optional>
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "headless/hof_selftest.h"

namespace {

using record = std::array<uint8_t, HOF_RECORD_SIZE>;
using table_bytes = std::array<uint8_t, HOF_TABLE_SIZE>;

const int64_t kWhen = 1000000000; // 2001-09-09 01:46:40 UTC
// The same bytes as the first line of a fresh log, so tests can compare a whole file against it.
// Its leading '#' is what lets log_rows() leave it out.
const char kHeader[] = "# pondrel Hall of Fame: when\tgame id\ttable\tscore\traw record (hex)\n";

// A record of id, byte 2 and the bytes from byte 3 on.
record raw_record(int id, const std::string &body, uint8_t byte2 = 0)
{
    // The braces zero the whole record, so what body does not reach stays 0x00. That matters to
    // the tests, because a zero byte ends a name or a score.
    record r{};
    // The id is stored high byte first: 0x1A21 becomes 0x1A, 0x21.
    r[0] = static_cast<uint8_t>(id >> 8);
    r[1] = static_cast<uint8_t>(id);
    r[2] = byte2;
    // A body longer than the record is cut at the record's end instead of writing past it. With 61
    // bytes of body the last one lands in the record's final byte.
    for (size_t i = 0; i < body.size() && 3 + i < r.size(); i++)
        r[3 + i] = static_cast<uint8_t>(body[i]);
    return r;
}

// The usual shape: name, 0x01, score, zeros.
record score_rec(int id, const std::string &name, const std::string &score, uint8_t byte2 = 0)
{
    return raw_record(id, name + '\x01' + score, byte2);
}

// Index is the slot in the table, 0 to 9. It is not checked, so a larger one would write outside
// the array.
void put(table_bytes &t, int index, const record &r)
{
    std::copy(r.begin(), r.end(), t.begin() + index * HOF_RECORD_SIZE);
}

// Spells a record the way the log's last column does: two upper-case digits for a byte, high half
// first, so 0x1A gives "1A".
std::string hex(const record &r)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : r) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

using testfs::lines_of;

// Counts matches that do not overlap, since the search goes on behind the match just found. The
// searched text must not be empty: the position would then stand still and the loop would not end.
size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        n++;
    return n;
}

// One log row as the writer makes it.
std::string row(const std::string &when, const std::string &id, const std::string &table, const std::string &score,
                const std::string &raw = "00")
{
    return when + "\t" + id + "\t" + table + "\t" + score + "\t" + raw + "\n";
}

// Changes the zone of the whole process, so it outlasts the test that calls it. The tzset() call
// makes the C library take up the new value at once.
void set_tz(const char *tz)
{
    setenv("TZ", tz, 1);
    tzset();
}

// Gives each test its own scratch folder and a fixed time zone, so stamps are predictable and logs
// of different tests do not mix. Tests either save tables through save() or write a log by hand
// and then build the pages from it.
class Hof : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Row stamps and page times are local time. Without a fixed zone the expected "2001-09-09
        // 01:46" would depend on the machine.
        set_tz("UTC0");
        std::string tag = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A '/' in the test's name would split the folder name into two path parts.
        for (char &c : tag)
            if (c == '/')
                c = '_';
        scratch.emplace("hof-" + tag);
        // The library puts its file names straight behind the prefix, so the slash has to be part
        // of it.
        dir = scratch->path + "/";
    }
    // Optional because the folder's name is known only once SetUp() has read the running test's
    // name.
    std::optional<testfs::scoped_dir> scratch;

    // These three names are spelled out here rather than taken from hof_paths(), so a change of
    // names in the library shows up as failures.
    std::string tsv() const { return dir + "hall_of_fame.tsv"; }
    std::string txt() const { return dir + "hall_of_fame.txt"; }
    std::string html() const { return dir + "hall_of_fame.html"; }
    // Returns what hof_save_table() returns: the number of rows appended, or -1 if the log could
    // not be written.
    int save(const table_bytes &t, int64_t when = kWhen) { return hof_save_table(dir.c_str(), t.data(), when); }
    // The log's rows without the header.
    std::vector<std::string> log_rows() const
    {
        std::vector<std::string> out;
        // The empty check comes first because l[0] is looked at next. Hand-written lines that are
        // not rows would also be returned; only '#' lines and blank ones are dropped.
        for (const std::string &l : lines_of(testfs::read_text(tsv())))
            if (!l.empty() && l[0] != '#')
                out.push_back(l);
        return out;
    }

    // The folder with its trailing slash, used as the prefix for the library and in front of the
    // file names above.
    std::string dir;
};

TEST_F(Hof, PathsAreFormedWithThePrefixUnchanged)
{
    char a[HOF_PATH_SIZE], b[HOF_PATH_SIZE], c[HOF_PATH_SIZE];
    EXPECT_EQ(hof_paths("/x/pre-", a, b, c, sizeof a), 0);
    EXPECT_STREQ(a, "/x/pre-hall_of_fame.tsv");
    EXPECT_STREQ(b, "/x/pre-hall_of_fame.txt");
    EXPECT_STREQ(c, "/x/pre-hall_of_fame.html");
    // A null prefix gives the bare name, and a null output is skipped, so a caller can ask for
    // just one of the three paths.
    EXPECT_EQ(hof_paths(nullptr, nullptr, b, nullptr, sizeof b), 0);
    EXPECT_STREQ(b, "hall_of_fame.txt");

    // A name that exactly fills the buffer fits; one more character is refused, and no
    // output keeps a cut name.
    std::string prefix(HOF_PATH_SIZE - 1 - 17, 'p');
    // "hall_of_fame.html" has 17 characters and the terminator takes one more, hence the length of
    // the prefix. The HTML name is the longest of the three, so it sets the limit.
    EXPECT_EQ(hof_paths(prefix.c_str(), nullptr, nullptr, c, sizeof c), 0);
    EXPECT_EQ(std::string(c), prefix + "hall_of_fame.html");
    prefix += 'p';
    // With one more 'p' the two 16-character names would still fit, yet they come back empty too:
    // it is all three paths or none. The buffers held names from the calls above, so this also
    // shows that they are cleared.
    EXPECT_EQ(hof_paths(prefix.c_str(), a, b, c, sizeof a), -1);
    EXPECT_STREQ(a, "");
    EXPECT_STREQ(b, "");
    EXPECT_STREQ(c, "");
    EXPECT_NE(std::string(hof_last_error()).find("too long"), std::string::npos) << hof_last_error();
}

TEST_F(Hof, TooLongPrefixIsRefusedInsteadOfWritingACutName)
{
    // Two prefixes made long with extra separators: with the first, the log's name cut
    // to the buffer would still be a valid file in this folder ("...hall_of_fa"); with
    // the second, the log's name fits but the HTML page's does not.
    std::string cut_log = dir;
    // Adding "./" keeps the path pointing at the same folder. The loop ends with room for 10 or 11
    // characters of the file name, so a cut name would be a creatable file such as "hall_of_fa".
    while (cut_log.size() + 2 <= HOF_PATH_SIZE - 1 - 10)
        cut_log += "./";
    // The prefix ends up HOF_PATH_SIZE - 17 long. The log's 16 characters then fill the buffer
    // exactly, and the HTML name is one too long. Repeated slashes count as one, so the folder
    // stays the same.
    std::string cut_html = dir + std::string(HOF_PATH_SIZE - 1 - 16 - dir.size(), '/');
    table_bytes t{};
    put(t, 0, score_rec(0x1A21, "Centipede", "100"));
    for (const std::string &prefix : {cut_log, cut_html}) {
        EXPECT_EQ(hof_save_table(prefix.c_str(), t.data(), kWhen), -1);
        EXPECT_NE(std::string(hof_last_error()).find("too long"), std::string::npos);
        EXPECT_EQ(hof_write_pages(prefix.c_str(), kWhen), -1);
        // All path lengths have to be checked before the first file is opened. Otherwise the
        // second prefix would leave a log behind although the call failed.
        EXPECT_TRUE(std::filesystem::is_empty(dir));
    }
}

// One record and the id, table and score columns expected for it. The raw column has no member
// because the test works it out from rec with hex().
struct parse_case {
    const char *label;
    record rec;
    std::string id;
    std::string table;
    std::string score;
};

TEST_F(Hof, RecordsBecomeRowsWithNameScoreAndRawHex)
{
    // The string literals are split after a hex escape because the escape would swallow following
    // hex digits: "\x01" directly before "12" would be read as one number. The literal with a zero
    // byte inside is given its length, 5, since it would otherwise end at that zero.
    const parse_case cases[] = {
        {"plain", score_rec(0x1A21, "Centipede", "000276"), "1A21", "Centipede", "000276"},
        {"no name takes the title",
         raw_record(0x0433, "\x01"
                            "12"),
         "0433", "Sonic Jam", "12"},
        {"unknown id without name",
         raw_record(0x7777, "\x01"
                            "5"),
         "7777", "?", "5"},
        {"title cut to 15",
         raw_record(0x0426, "\x01"
                            "9"),
         "0426", "Fighters Megami", "9"},
        {"spaces only take the title", score_rec(0x0917, "   ", "3"), "0917", "Lights Out", "3"},
        {"name trimmed", score_rec(0x1234, "  EASY  ", "10"), "1234", "EASY", "10"},
        {"name cut to 15", score_rec(0x1234, "ABCDEFGHIJKLMNOPQRST", "77"), "1234", "ABCDEFGHIJKLMNO", "77"},
        {"0x80 in name",
         score_rec(0x1234,
                   "A\x80"
                   "B",
                   "1"),
         "1234", "A?B", "1"},
        {"score loses unprintable",
         score_rec(0x1234, "T",
                   "1\x02"
                   "2\x7F"
                   "3\t4\x01"
                   "5"),
         "1234", "T", "12345"},
        {"0x00 before 0x01",
         raw_record(0x1234, std::string("T\0\x01"
                                        "99",
                                        5)),
         "1234", "T", ""},
        {"name ended by 0x00", raw_record(0x1234, "EASY"), "1234", "EASY", ""},
        {"name runs to record end", raw_record(0x1234, std::string(61, 'X')), "1234", "XXXXXXXXXXXXXXX", ""},
        {"score cut to 55", score_rec(0x1234, "T", std::string(59, '7')), "1234", "T", std::string(55, '7')},
        {"high id", score_rec(0xFFFE, "T", "1"), "FFFE", "T", "1"},
    };
    for (const parse_case &c : cases) {
        SCOPED_TRACE(c.label);
        // Each case needs a log of its own, since the test expects exactly one row in it
        // afterwards.
        std::filesystem::remove(tsv());
        table_bytes t{};
        // A slot in the middle, with the other nine left all zero. Their id is 0, which counts as
        // empty, so the save must report 1.
        put(t, 4, c.rec);
        ASSERT_EQ(save(t), 1);
        std::vector<std::string> rows = log_rows();
        ASSERT_EQ(rows.size(), 1u);
        // The whole line is compared. The raw column must hold the complete record even in the
        // cases where name or score was trimmed, cut or stripped of bytes.
        EXPECT_EQ(rows[0],
                  std::string("2001-09-09 01:46\t") + c.id + "\t" + c.table + "\t" + c.score + "\t" + hex(c.rec));
    }
}

// A series of tables saved one after the other into one log. counts[i] is the number of rows
// uploads[i] must add, so both lists need the same length.
struct upload_case {
    const char *label;
    std::vector<table_bytes> uploads;
    std::vector<int> counts;
};

// The arguments change record 0 only. Two tables made here therefore differ in at most one record,
// and a second save can add at most one row.
table_bytes two_records(const std::string &score0 = "000276", uint8_t byte2 = 0)
{
    table_bytes t{};
    put(t, 0, score_rec(0x1A21, "Centipede", score0, byte2));
    put(t, 1, score_rec(0x0432, "SONIC 3", "001200"));
    return t;
}

TEST_F(Hof, OnlyNewOrChangedRecordsAreAppended)
{
    // Two slots share id and name and differ in score. A check that knew just one latest row for a
    // pair would take one of them for changed at every upload.
    table_bytes same_key{};
    put(same_key, 0, score_rec(0x1A21, "Centipede", "1"));
    put(same_key, 1, score_rec(0x1A21, "Centipede", "2"));
    table_bytes same_key_changed = same_key;
    put(same_key_changed, 1, score_rec(0x1A21, "Centipede", "3"));
    // The ids 0xFFFF and 0x0000 both mark an empty slot, even when a name and a score follow, so
    // this table must add nothing.
    table_bytes empties{};
    put(empties, 0,
        raw_record(0xFFFF, "X\x01"
                           "1"));
    put(empties, 9,
        raw_record(0x0000, "X\x01"
                           "1"));
    table_bytes other_name = two_records();
    put(other_name, 0, score_rec(0x1A21, "Centipede2", "000276"));

    const upload_case cases[] = {
        {"same table twice", {two_records(), two_records()}, {2, 0}},
        {"score changed", {two_records(), two_records("000300")}, {2, 1}},
        {"only byte 2 changed", {two_records(), two_records("000276", 7)}, {2, 1}},
        {"changed back is new again", {two_records(), two_records("000300"), two_records()}, {2, 1, 1}},
        {"other table name is another pair", {two_records(), other_name}, {2, 1}},
        {"empty records", {empties, empties}, {0, 0}},
        // A game that keeps two records under one name: an unchanged table adds nothing, however often it
        // comes, and a changed record comes in once.
        {"same id and name twice in one table", {same_key, same_key, same_key}, {2, 0, 0}},
        {"one of two records of a pair changed", {same_key, same_key_changed, same_key_changed, same_key}, {2, 1, 0, 1}},
    };
    for (const upload_case &c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(tsv());
        std::string before;
        for (size_t i = 0; i < c.uploads.size(); i++) {
            // Uploads are a minute apart, so the repeated tables also show that a new time alone
            // does not make a record new.
            EXPECT_EQ(save(c.uploads[i], kWhen + 60 * static_cast<int64_t>(i)), c.counts[i]) << "upload " << i;
            std::string now = testfs::read_text(tsv());
            // The old content must be the exact start of the new one. This catches a log that was
            // reordered or rewritten, which the row counts would miss.
            EXPECT_EQ(now.compare(0, before.size(), before), 0) << "the log was rewritten";
            before = now;
        }
    }
}

TEST_F(Hof, ChangedRecordIsTheOneAppendedAndUploadsAreNewestLast)
{
    table_bytes t{};
    put(t, 0, score_rec(0x1A21, "Centipede", "1"));
    put(t, 1, score_rec(0x0432, "B", "2"));
    put(t, 2, score_rec(0x0433, "C", "3"));
    ASSERT_EQ(save(t), 3);
    std::vector<std::string> rows = log_rows();
    ASSERT_EQ(rows.size(), 3u);
    // Records go in from 9 down to 0, so record 0 is the newest row of an upload.
    EXPECT_NE(rows[0].find("\tC\t3\t"), std::string::npos);
    EXPECT_NE(rows[1].find("\tB\t2\t"), std::string::npos);
    EXPECT_NE(rows[2].find("\tCentipede\t1\t"), std::string::npos);

    // Only the middle record changes, so the one new row must be that one and not simply the first
    // or last slot.
    put(t, 1, score_rec(0x0432, "B", "20"));
    ASSERT_EQ(save(t, kWhen + 3600), 1);
    rows = log_rows();
    ASSERT_EQ(rows.size(), 4u);
    // The first 26 characters take in time, id, table and score: 16 + 1 + 4 + 1 + 1 + 1 + 2. The
    // hour moves from 01 to 02 because the second save is 3600 seconds later.
    EXPECT_EQ(rows[3].substr(0, 26), "2001-09-09 02:46\t0432\tB\t20");
}

TEST_F(Hof, EmptyTableWritesHeaderAndBothPages)
{
    table_bytes t{};
    // Zero rows is a success and not a failure: the log is still created with its header, and both
    // pages are written.
    EXPECT_EQ(save(t), 0);
    EXPECT_EQ(testfs::read_text(tsv()), kHeader);
    EXPECT_TRUE(testfs::exists(txt()));
    EXPECT_TRUE(testfs::exists(html()));

    // Later saves never add a second header, nor one to a log of comments only.
    ASSERT_EQ(save(two_records()), 2);
    EXPECT_EQ(count_of(testfs::read_text(tsv()), "# pondrel"), 1u);
    testfs::write_text(tsv(), "# my notes\nnot a row\n");
    // Both records count as new again, because the replaced log holds no row to compare them with.
    ASSERT_EQ(save(two_records()), 2);
    std::string log = testfs::read_text(tsv());
    EXPECT_EQ(log.substr(0, 21), "# my notes\nnot a row\n");
    EXPECT_EQ(count_of(log, "# pondrel"), 0u);
}

TEST_F(Hof, LogThatCannotBeOpenedGivesMinusOneAndNoPages)
{
    std::string missing = dir + "no/such/folder/";
    // Missing folders are not created. The message has to name the path, so that the user can see
    // where the write failed.
    EXPECT_EQ(hof_save_table(missing.c_str(), two_records().data(), kWhen), -1);
    EXPECT_NE(std::string(hof_last_error()).find("cannot write " + missing), std::string::npos) << hof_last_error();

    ASSERT_EQ(mkdir(tsv().c_str(), 0755), 0); // the log's name is taken by a folder
    EXPECT_EQ(save(two_records()), -1);
    // The pages are built from the log, so when the log cannot be written they must not appear
    // either.
    EXPECT_FALSE(testfs::exists(txt()));
    EXPECT_FALSE(testfs::exists(html()));
}

TEST_F(Hof, WriteFailureIsNotReportedAsSaved)
{
    // A save that runs into a file-size limit (standing in for a full disk) in a child
    // process: only the first bytes of a row could reach the log, and they are taken out again.
    ASSERT_EQ(save(two_records()), 2);
    std::string old = testfs::read_text(tsv());
    table_bytes t = two_records("999999");
    // Fills slots 2 to 9 with ids 0x2002 to 0x2009. With the changed record 0 that makes nine new
    // rows; record 1 is unchanged and adds none.
    for (int i = 2; i < 10; i++)
        put(t, i, score_rec(0x2000 + i, "T", "1"));
    // The limit holds for the whole process and its hard value cannot normally be raised again, so
    // the failing save runs in a child and the parent can go on writing.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default the signal sent at the size limit would kill the child. When it is ignored,
        // the write fails with an error that the library can handle.
        signal(SIGXFSZ, SIG_IGN);
        // Twenty bytes of room let the first row begin but not end: a row's time and the tab after
        // it already take 17.
        rlim_t limit = static_cast<rlim_t>(old.size() + 20);
        struct rlimit rl = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        int r = hof_save_table(dir.c_str(), t.data(), kWhen + 60);
        // Leaves without the exit handlers and stream flushing that belong to the parent's test
        // run. The code 42 cannot be mistaken for an ordinary exit and stands for a save that
        // returned -1.
        _exit(r == -1 ? 42 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
    EXPECT_FALSE(testfs::exists(txt() + ".tmp"));

    // No half row stays behind to count once there is room again; the next save appends everything.
    EXPECT_EQ(testfs::read_text(tsv()), old);
    EXPECT_EQ(save(t, kWhen + 120), 9);
    EXPECT_EQ(testfs::read_text(tsv()).substr(0, old.size()), old);
    int count = 0;
    hof_row *rows = hof_read_log(tsv().c_str(), &count);
    // Two rows from the first save and nine from the last.
    ASSERT_EQ(count, 11);
    // Slots are appended from 9 down to 0, so the first new row is slot 9 with id 0x2009. Its time
    // is that of the second attempt, 120 seconds after kWhen, which shows that nothing of the
    // failed one was kept.
    EXPECT_EQ(rows[2].game_id, 0x2009);
    EXPECT_STREQ(rows[2].when, "2001-09-09 01:48");
    // The rows are one block from the C allocator that the caller owns, to be given back with
    // free().
    std::free(rows);
}

TEST_F(Hof, HandEditedAndDamagedLinesAreKeptAndDoNotConfuseTheReader)
{
    // Longer than one read of the reader. After the 8 bytes "x\tx\tx\tx\t" the first 511 bytes
    // still hold 503 y's, of which the raw field keeps 128. The remaining 197 form a piece without
    // tabs, which is no row.
    std::string long_line = "x\tx\tx\tx\t" + std::string(700, 'y') + "\n";
    // Five tab-separated fields make a row, even if all of them are empty; lines with fewer tabs
    // are passed over. The line with a zero byte is built with its length, 9, so that the zero and
    // what follows reach the file.
    std::string old = std::string(kHeader) + row("1998-05-17 14:03", "1A21", "Centipede", "100", "AB") +
                      "garbage without tabs\n" + "a\tb\tc\n" + long_line + "\n" + "\t\t\t\t\n" +
                      std::string("nul\0byte\n", 9) + row("1998-05-18 09:00", "zz", "<weird>", "1:00", "CD") +
                      "1998-05-19 10:00\t0432\tSONIC 3\t5\tEF"; // last line without its line feed
    testfs::write_text(tsv(), old);

    int count = 0;
    hof_row *rows = hof_read_log(tsv().c_str(), &count);
    ASSERT_NE(rows, nullptr);
    // The long line comes in chunks: its first 511 bytes still hold a row. The last line has no line feed: a row
    // still being written (or cut short) is not read.
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(rows[0].table, "Centipede");
    EXPECT_STREQ(rows[1].table, "x");
    EXPECT_EQ(std::string(rows[1].raw), std::string(128, 'y'));
    EXPECT_STREQ(rows[2].table, "");
    // "zz" is not a hex number, so the id reads as 0, but the row is still kept with its other
    // fields.
    EXPECT_EQ(rows[3].game_id, 0);
    EXPECT_STREQ(rows[3].table, "<weird>");
    std::free(rows);

    // Both pairs already stand in the old log, but their raw fields "AB" and "EF" differ from the
    // records saved here, so both are appended.
    ASSERT_EQ(save(two_records()), 2);
    std::string now = testfs::read_text(tsv());
    ASSERT_GE(now.size(), old.size());
    EXPECT_EQ(now.substr(0, old.size()), old) << "the log was rewritten";
    // The unterminated line was ended, so it and the new rows are all still rows.
    EXPECT_EQ(now[old.size()], '\n');
    rows = hof_read_log(tsv().c_str(), &count);
    // The four rows from before, the last line now that it has its line feed, and the two new
    // ones.
    ASSERT_EQ(count, 7);
    EXPECT_STREQ(rows[4].raw, "EF");
    EXPECT_STREQ(rows[5].table, "SONIC 3");
    EXPECT_STREQ(rows[6].table, "Centipede");
    std::free(rows);
    // The text page shows the name as it stands in the log; only the HTML page escapes it.
    EXPECT_NE(testfs::read_text(txt()).find("<weird>"), std::string::npos);
}

TEST_F(Hof, ReaderTakesFieldsAsWrittenAndCutsThemToSize)
{
    // The count pointer may be null. The next call starts from 99 to show that count is set to 0
    // when there is nothing to read.
    EXPECT_EQ(hof_read_log((dir + "missing.tsv").c_str(), nullptr), nullptr);
    int count = 99;
    EXPECT_EQ(hof_read_log((dir + "missing.tsv").c_str(), &count), nullptr);
    EXPECT_EQ(count, 0);
    testfs::write_text(tsv(), "# only a comment\n");
    // A log without rows gives null as well, so a null result does not tell a missing file from an
    // empty one.
    EXPECT_EQ(hof_read_log(tsv().c_str(), &count), nullptr);
    EXPECT_EQ(count, 0);

    std::string log =
        "1998-05-17 14:03\t1a21\tEASY\t100\tRAW\r\n" + row("1998-05-17 14:03", "0433", "EASY", "1", "RAW\tMORE") +
        row(std::string(30, 'w'), "12345", std::string(20, 't'), std::string(60, 's'), std::string(140, 'r'));
    // The 200 further rows make sure that the list grows well beyond a handful and that the order
    // of the file is kept up to the last one.
    for (int i = 0; i < 200; i++)
        log += row("2000-01-01 00:00", "0001", "N" + std::to_string(i), "1");
    testfs::write_text(tsv(), log);
    hof_row *rows = hof_read_log(tsv().c_str(), &count);
    ASSERT_EQ(count, 203);
    // The id was written as "1a21": small hex digits are read too.
    EXPECT_EQ(rows[0].game_id, 0x1A21);
    EXPECT_STREQ(rows[0].raw, "RAW"); // CR ends the last field
    EXPECT_STREQ(rows[1].raw, "RAW"); // so does a fifth tab
    EXPECT_EQ(std::string(rows[2].when), std::string(23, 'w'));
    // Five digits are kept in full. The id is not cut to the 16 bits that a record can hold.
    EXPECT_EQ(rows[2].game_id, 0x12345);
    EXPECT_EQ(std::string(rows[2].table), std::string(15, 't'));
    EXPECT_EQ(std::string(rows[2].score), std::string(55, 's'));
    EXPECT_EQ(std::string(rows[2].raw), std::string(128, 'r'));
    EXPECT_STREQ(rows[202].table, "N199");
    std::free(rows);
}

// The scores of one game and table, and the pieces of its block on the text page that must come
// out of them.
struct best_case {
    const char *label;
    std::vector<std::string> scores; // uploads of one pair, oldest first, one day apart
    std::string shown; // the " Best ..." / " Score ..." line
    std::string on; // date of the row shown
    std::string last; // the " Last ..." line, or "" for none
};

TEST_F(Hof, BestScoreIsTheHighestDigitValueElseTheNewest)
{
    // If every score of the pair consists of digits, the greatest value wins and the first row to
    // reach it stays. One score that is empty or not a number makes the whole pair show its newest
    // row under "Score". The " Last" line appears only if the newest text differs from the shown
    // one, so "0100" after "100" gets one and "7" after "7" does not. The 20 and 23 digit scores
    // are too big for a 64-bit integer.
    const best_case cases[] = {
        {"by value", {"0990", "1000", "999"}, " Best 1000", "1998-05-02", " Last 999 (1998-05-03)"},
        {"longer is greater", {"9", "10"}, " Best 10", "1998-05-02", ""},
        {"equal value keeps the earlier", {"100", "0100"}, " Best 100", "1998-05-01", " Last 0100 (1998-05-02)"},
        {"zeros", {"000", "0"}, " Best 000", "1998-05-01", " Last 0 (1998-05-02)"},
        {"same text", {"7", "7"}, " Best 7", "1998-05-01", ""},
        {"beyond 64 bits",
         {"12345678901234567890123", "99999999999999999999"},
         " Best 12345678901234567890123",
         "1998-05-01",
         " Last 99999999999999999999 (1998-05-02)"},
        {"times", {"1:23", "1:19"}, " Score 1:19", "1998-05-02", ""},
        {"one empty score", {"500", ""}, " Score -", "1998-05-02", ""},
        {"not digits for good", {"", "500", "600"}, " Score 600", "1998-05-03", ""},
        {"newest even if lower", {"500", "x", "100"}, " Score 100", "1998-05-03", ""},
    };
    for (const best_case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string log = kHeader;
        // The day is a single digit behind "0", so a case can have at most nine scores.
        for (size_t i = 0; i < c.scores.size(); i++)
            log += row("1998-05-0" + std::to_string(i + 1) + " 12:00", "1A21", "Centipede", c.scores[i]);
        testfs::write_text(tsv(), log);
        EXPECT_EQ(hof_write_pages(dir.c_str(), kWhen), static_cast<int>(c.scores.size()));
        std::string page = testfs::read_text(txt());
        // The expected text runs from the heading through to "RECENT UPLOADS", so an extra or
        // misplaced line anywhere in the block makes the search fail.
        std::string expect = "\nCENTIPEDE\n" + c.shown + "\n  on " + c.on + "\n" +
                             (c.last.empty() ? "" : c.last + "\n") + " Uploads: " + std::to_string(c.scores.size()) +
                             "\n\nRECENT UPLOADS\n";
        EXPECT_NE(page.find(expect), std::string::npos) << page;
        if (c.last.empty()) {
            EXPECT_EQ(page.find(" Last "), std::string::npos);
        }
    }
}

TEST_F(Hof, TextPageOfAKnownLog)
{
    testfs::write_text(tsv(), std::string(kHeader) + row("1998-05-17 14:03", "0433", "EASY", "1200") +
                                  row("1998-05-18 09:00", "1A21", "Centipede", "000276") +
                                  row("1998-05-19 10:00", "0433", "EASY", "1100") +
                                  row("1998-05-20 11:00", "7777", "Mystery", "1:02") +
                                  row("1998-05-21 12:00", "0432", "SONIC 3", ""));
    EXPECT_EQ(hof_write_pages(dir.c_str(), kWhen), 5);
    // EASY and SONIC 3 carry "(Sonic Jam)" because their table name differs from the game's title;
    // Centipede has no such line since both are the same. Mystery has an unknown id and sorts by
    // its table name, between Centipede and Sonic Jam. In the recent list an empty score leaves a
    // space at the line's end.
    EXPECT_EQ(testfs::read_text(txt()), "PONDREL HALL OF FAME\n"
                                        "Updated 2001-09-09 01:46\n"
                                        "\nCENTIPEDE\n Best 000276\n  on 1998-05-18\n Uploads: 1\n"
                                        "\nMYSTERY\n Score 1:02\n  on 1998-05-20\n Uploads: 1\n"
                                        "\nEASY\n (Sonic Jam)\n Best 1200\n  on 1998-05-17\n"
                                        " Last 1100 (1998-05-19)\n Uploads: 2\n"
                                        "\nSONIC 3\n (Sonic Jam)\n Score -\n  on 1998-05-21\n Uploads: 1\n"
                                        "\nRECENT UPLOADS\n"
                                        "1998-05-21 12:00 SONIC 3 \n"
                                        "1998-05-20 11:00 Mystery 1:02\n"
                                        "1998-05-19 10:00 EASY 1100\n"
                                        "1998-05-18 09:00 Centipede 000276\n"
                                        "1998-05-17 14:03 EASY 1200\n");
}

TEST_F(Hof, EmptyOrMissingLogGivesTheNoScoresPages)
{
    // No log exists here. That gives 0 and not an error, and both pages are still written.
    EXPECT_EQ(hof_write_pages(dir.c_str(), kWhen), 0);
    EXPECT_EQ(testfs::read_text(txt()), "PONDREL HALL OF FAME\nUpdated 2001-09-09 01:46\n"
                                        "\nNo scores yet. Play a game, then\nrun the Web Link cartridge and\n"
                                        "press START to upload.\n");
    std::string page = testfs::read_text(html());
    EXPECT_NE(page.find("<p class=\"small\">No scores have been uploaded yet."), std::string::npos);
    EXPECT_EQ(page.find("<table"), std::string::npos);
    EXPECT_EQ(page.find("Upload Log"), std::string::npos);
    EXPECT_EQ(page.find("LATEST"), std::string::npos);
    EXPECT_NE(page.find("Last updated 2001-09-09 01:46<br>"), std::string::npos);
}

TEST_F(Hof, SortOrderIsTitleOrTableThenTable)
{
    std::string log = kHeader;
    // Known ids sort by title and unknown ones by table name. HARD therefore comes second, under
    // "Batman & Robin", and "apple" comes after "Zed" because small letters follow capitals in
    // byte order.
    const char *pairs[][2] = {{"0433", "Sonic Jam"}, {"0433", "EASY"},      {"9999", "Zed"},  {"9999", "apple"},
                              {"9999", "Alpha"},     {"1A21", "Centipede"}, {"0A31", "HARD"}, {"0432", "EASY"}};
    for (auto &p : pairs)
        log += row("1998-05-17 14:03", p[0], p[1], "1");
    testfs::write_text(tsv(), log);
    hof_write_pages(dir.c_str(), kWhen);
    std::string page = testfs::read_text(txt());
    const char *order[] = {"\nALPHA\n",     "\nHARD\n", "\nCENTIPEDE\n", "\nEASY\n",
                           "\nSONIC JAM\n", "\nZED\n",  "\nAPPLE\n"};
    size_t at = 0;
    for (const char *h : order) {
        // Searching on from the last heading found is what checks the order: a heading that stands
        // too early is not found any more.
        size_t next = page.find(h, at);
        ASSERT_NE(next, std::string::npos) << h << " missing or out of order in\n" << page;
        at = next;
    }
    // Two ids of one game with one table name stay two entries.
    EXPECT_EQ(count_of(page, "\nEASY\n"), 2u);

    hof_entry a{}, b{};
    a.game_id = 0x0433;
    std::strcpy(a.table, "ZZZ"); // sorts as "Sonic Jam"
    b.game_id = 0x9999;
    std::strcpy(b.table, "Tetris");
    // The table names alone would give the opposite order. The known id sorts as "Sonic Jam",
    // which comes before "Tetris".
    EXPECT_LT(hof_compare_entries(&a, &b), 0);
    EXPECT_GT(hof_compare_entries(&b, &a), 0);
    b = a;
    EXPECT_EQ(hof_compare_entries(&a, &b), 0);
    std::strcpy(b.table, "AAA");
    // With equal ids the titles tie and the table name decides, "ZZZ" after "AAA".
    EXPECT_GT(hof_compare_entries(&a, &b), 0);
}

TEST_F(Hof, RecentListsShowTheNewestTenAndFifty)
{
    // Eleven rows are just over the text page's limit of 10 and below the HTML page's limit of 50;
    // sixty exceed both.
    for (int total : {11, 60}) {
        SCOPED_TRACE(total);
        std::string log = kHeader;
        for (int i = 0; i < total; i++)
            log += row("1998-05-17 14:03", "1A21", "T" + std::to_string(i), std::to_string(i));
        testfs::write_text(tsv(), log);
        hof_write_pages(dir.c_str(), kWhen);
        std::string page = testfs::read_text(txt());
        // Fifteen is the length of the heading with its line feed, so only the list itself is
        // left.
        std::string recent = page.substr(page.find("RECENT UPLOADS\n") + 15);
        std::vector<std::string> lines = lines_of(recent);
        ASSERT_EQ(lines.size(), 10u);
        // Newest first: with 60 rows the list runs from T59 down to T50.
        EXPECT_EQ(lines[0], "1998-05-17 14:03 T" + std::to_string(total - 1) + " " + std::to_string(total - 1));
        EXPECT_EQ(lines[9], "1998-05-17 14:03 T" + std::to_string(total - 10) + " " + std::to_string(total - 10));

        std::string h = testfs::read_text(html());
        std::string upload_log = h.substr(h.find("<h2>Upload Log</h2>"));
        EXPECT_EQ(count_of(upload_log, "<tr><td>"), static_cast<size_t>(total < 50 ? total : 50));
        // The '>' and '<' around the name keep T1 from matching T10.
        EXPECT_LT(upload_log.find(">T" + std::to_string(total - 1) + "<"),
                  upload_log.find(">T" + std::to_string(total - 2) + "<"));
    }
}

TEST_F(Hof, HtmlPageEscapesEverythingFromTheLogAndHasOneRowPerGame)
{
    // Holds every character that has to be escaped, and two spaces in a row.
    std::string hostile_table = "A  <b>&\"x";
    testfs::write_text(tsv(), std::string(kHeader) + row("1998-05-17 14:03", "0A31", "HARD", "100") +
                                  row("1998-05-18 14:03", "0A31", "HARD", "200") +
                                  row("<i>98-05-19", "1234", hostile_table, "<script>alert(1)</script>") +
                                  row("1998-05-20 14:03", "1A21", "Centipede", "5"));
    hof_write_pages(dir.c_str(), kWhen);
    std::string page = testfs::read_text(html());

    // Searching backwards from position 0 can match only at the start, so this tests what the page
    // begins with.
    EXPECT_EQ(page.rfind("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">\n<html><head>\n"
                         "<meta charset=\"utf-8\">\n<title>Handheld High Score Hall of Fame</title>\n<style>\n",
                         0),
              0u);
    // Stops the test on a page that is too short, for which the subtraction on the next line would
    // wrap around.
    ASSERT_GE(page.size(), 27u);
    EXPECT_EQ(page.substr(page.size() - 27), "</div></div></body></html>\n");
    EXPECT_EQ(count_of(page, "<table"), count_of(page, "</table>"));
    EXPECT_EQ(count_of(page, "<tr>"), count_of(page, "</tr>"));

    // Three (id, table) pairs: three score rows; four uploads in the log.
    std::string scores = page.substr(page.find("<table class=\"sb\">"));
    // Cuts off everything behind the score table, so that the rows of the upload log are not
    // counted with it.
    scores = scores.substr(0, scores.find("</table>"));
    EXPECT_EQ(count_of(scores, "<tr><td><b>"), 3u);
    // The two HARD uploads share one row, which shows the better score 200 with its own date and
    // the number of uploads.
    EXPECT_NE(scores.find("<tr><td><b>Batman &amp; Robin</b></td><td>HARD</td><td class=\"lcd\">200</td>"
                          "<td>1998-05-18</td><td style=\"text-align:center\">2</td></tr>\n"),
              std::string::npos);
    EXPECT_EQ(count_of(page.substr(page.find("Upload Log")), "<tr><td>"), 4u);

    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<i>"), std::string::npos);
    EXPECT_EQ(page.find("<b>&"), std::string::npos);
    EXPECT_EQ(page.find("Batman & Robin"), std::string::npos);
    // Of the two spaces the first becomes a non-breaking one and the last stays plain, so the
    // browser shows both but can still wrap the line.
    EXPECT_NE(page.find("<b>A&nbsp; &lt;b&gt;&amp;&quot;x</b>"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    // The time is cut to ten characters before it is escaped: "<i>98-05-1". Cutting the escaped
    // text could split an entity.
    EXPECT_NE(page.find("<td>&lt;i&gt;98-05-1</td>"), std::string::npos); // date of the best row, 10 characters
    // LATEST is the last row of the log, not the best score.
    EXPECT_NE(page.find("LATEST: Centipede 5 ***</marquee>\n"), std::string::npos);
    EXPECT_NE(page.find("<img alt=\"\" width=\"88\" height=\"31\""), std::string::npos);
    EXPECT_NE(page.find("<div class=\"banner\"><h1>HANDHELD HIGH SCORES</h1>"), std::string::npos);
    EXPECT_NE(page.find("*** CONNECT YOUR HANDHELD WITH WEB LINK AND PRESS START TO SEND YOUR SCORES *** "),
              std::string::npos);
    EXPECT_NE(page.find("<br>A local recreation of the original online scoreboard, generated by pondrel.<br>"),
              std::string::npos);

    // The text page keeps the name as it is.
    EXPECT_NE(testfs::read_text(txt()).find("<i>98-05-19 " + hostile_table + " <script>"), std::string::npos);
}

TEST(HofTitles, KnownIdsHaveTheirTitles)
{
    EXPECT_STREQ(hof_game_title(0x3011), "Casino");
    EXPECT_STREQ(hof_game_title(0x1A21), "Centipede");
}

TEST_F(Hof, EmptyHtmlPageInvitesAnUpload)
{
    hof_write_pages(dir.c_str(), kWhen);
    EXPECT_NE(testfs::read_text(html()).find("<p class=\"small\">No scores have been uploaded yet. Play a game on your "
                                             "handheld, then run the Web Link cartridge in pondrel and press "
                                             "START.</p>\n"),
              std::string::npos);
}

TEST(HofEscape, HtmlReservedCharactersAndSpaceRuns)
{
    // In a run of spaces all but the last become "&nbsp;", so a single space stays as it is. The
    // apostrophe is left alone.
    const char *cases[][2] = {
        {"", ""},       {"plain", "plain"},    {"<&>\"", "&lt;&amp;&gt;&quot;"}, {"it's", "it's"},
        {" x ", " x "}, {"a  b", "a&nbsp; b"}, {"   ", "&nbsp;&nbsp; "},
    };
    for (auto &c : cases) {
        // The function writes to a stream, so its output goes through a temporary file and is read
        // back.
        std::FILE *f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        html_escape_write(f, c[0]);
        // Going back to the start is needed for the comparison, and C also requires a
        // repositioning between writing to a stream and reading from it.
        std::rewind(f);
        char buf[64] = {};
        size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        EXPECT_EQ(std::string(buf, n), c[1]) << c[0];
    }
}

TEST_F(Hof, TimesAreLocalTime)
{
    // In this notation the sign is turned round: "-9" means nine hours ahead of UTC, which makes
    // 01:46 into 10:46.
    set_tz("JST-9");
    ASSERT_EQ(save(two_records()), 2);
    EXPECT_EQ(log_rows()[0].substr(0, 17), "2001-09-09 10:46\t");
    EXPECT_NE(testfs::read_text(txt()).find("Updated 2001-09-09 10:46\n"), std::string::npos);

    // A time the library cannot convert is "unknown".
    ASSERT_EQ(save(two_records("5"), INT64_MAX), 1);
    EXPECT_EQ(log_rows()[2].substr(0, 8), "unknown\t");
    EXPECT_NE(testfs::read_text(txt()).find("Updated unknown\n"), std::string::npos);
    // The zone belongs to the process, and the tests that do not use the fixture do not set it
    // themselves.
    set_tz("UTC0");
}

TEST_F(Hof, PagesAreReplacedWhole)
{
    ASSERT_EQ(save(two_records()), 2);
    // A reader that opened the page before a rewrite goes on reading the old page whole.
    std::FILE *reader = std::fopen(txt().c_str(), "rb");
    ASSERT_NE(reader, nullptr);
    std::string old_page = testfs::read_text(txt());
    // Rewrites the page while the reader still holds it open. This works only if a new file takes
    // over the name; writing into the old file would change what the reader sees.
    ASSERT_EQ(save(two_records("777777")), 1);
    std::string seen;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, reader)) > 0)
        seen.append(buf, n);
    std::fclose(reader);
    EXPECT_EQ(seen, old_page);
    EXPECT_NE(testfs::read_text(txt()).find("Best 777777"), std::string::npos);

    // A page that cannot be written is skipped; the other one still is.
    std::filesystem::remove(txt());
    // A folder at the page's name cannot be replaced by a file, which makes the text page fail
    // while the HTML page can still be written.
    ASSERT_EQ(mkdir(txt().c_str(), 0755), 0);
    std::filesystem::remove(html());
    // The result is the number of log rows, 2 + 1, even though one page failed.
    EXPECT_EQ(hof_write_pages(dir.c_str(), kWhen), 3);
    EXPECT_TRUE(std::filesystem::is_directory(txt()));
    EXPECT_TRUE(testfs::exists(html()));
    // The temporary file has to be removed after a failure too, not only when it was moved into
    // place.
    for (const auto &e : std::filesystem::directory_iterator(dir))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

TEST_F(Hof, APlantedLinkAtTheTemporaryPageIsNotWrittenThrough)
{
    const std::string victim = dir + "victim";
    testfs::write_text(victim, "precious");
    // The pages are first written under their name with ".tmp" added. Opening these links for
    // writing in the plain way would overwrite the victim.
    for (const std::string &page : {txt(), html()})
        ASSERT_EQ(symlink(victim.c_str(), (page + ".tmp").c_str()), 0);
    EXPECT_EQ(save(two_records()), 2);
    EXPECT_EQ(testfs::read_text(victim), "precious");
    // The links must not stop the pages from being made either.
    EXPECT_NE(testfs::read_text(txt()).find("RECENT UPLOADS"), std::string::npos);
    EXPECT_NE(testfs::read_text(html()).find("Upload Log"), std::string::npos);
    EXPECT_FALSE(testfs::exists(txt() + ".tmp"));
}

// The messages caught by keep_report(), oldest first. It lives outside the tests because the
// callback is a plain function that gets nothing but the text.
std::vector<std::string> reported;
void keep_report(const char *text)
{
    // Stores a copy of the text, so it does not matter how long the caller's buffer lasts.
    reported.push_back(text);
}

// The log is never written through a link planted at its name, and every file that could not be written is
// reported (the desktop program shows it in its window, the headless one on standard error).
TEST_F(Hof, NoWriteFollowsALinkAndEveryFailureIsReported)
{
    reported.clear();
    hof_set_report(keep_report);
    const std::string victim = dir + "victim";
    testfs::write_text(victim, "precious\n");
    ASSERT_EQ(symlink(victim.c_str(), tsv().c_str()), 0);
    // A link in the log's place counts as a failed write: -1, one report and no pages.
    EXPECT_EQ(save(two_records()), -1);
    EXPECT_EQ(testfs::read_text(victim), "precious\n");
    EXPECT_EQ(reported, std::vector<std::string>{"Could not write " + tsv()});
    EXPECT_FALSE(testfs::exists(txt()));

    // The log written, but a page cannot be: the rows count, and the page's failure is reported.
    reported.clear();
    ASSERT_EQ(unlink(tsv().c_str()), 0);
    ASSERT_EQ(mkdir((txt() + ".tmp").c_str(), 0755), 0);
    // The file inside keeps the folder from being removed as an empty one, so the temporary text
    // page cannot be created.
    testfs::write_text(txt() + ".tmp/keep", "x");
    // The link is gone and a fresh log is started, so both records are new.
    EXPECT_EQ(save(two_records()), 2);
    // The report names the page itself and not its temporary file.
    EXPECT_EQ(reported, std::vector<std::string>{"Could not write " + txt()});
    EXPECT_TRUE(testfs::exists(html()));
    // The callback stays set for the whole process; without this, later tests would go on filling
    // the list.
    hof_set_report(nullptr);
}

// Greater by value: leading zeros do not count, then the longer, then the bytes.
bool greater_value(std::string a, std::string b)
{
    // One digit is left standing, so "000" becomes "0" and not an empty string.
    while (a.size() > 1 && a[0] == '0')
        a.erase(0, 1);
    while (b.size() > 1 && b[0] == '0')
        b.erase(0, 1);
    // Without leading zeros the longer number is the greater, and for equal lengths byte order is
    // number order. Equal values give false, so "0100" does not beat "100".
    return a.size() != b.size() ? a.size() > b.size() : a > b;
}

TEST_F(Hof, LargeLogRebuildsEveryPairWithItsBestAndNewestRow)
{
    // 160,000 games uploaded once each, and among them a few pairs uploaded many times, whose summaries are
    // worked out here from their rows.
    const int singles = 160000, pairs = 12, per_pair = 40;
    // scores[p][i] and stamps[p][i] belong to the same row, so both lists must be filled together.
    std::vector<std::vector<std::string>> scores(pairs);
    std::vector<std::vector<std::string>> stamps(pairs);
    // A fixed seed makes the log the same on every run, so a failure can be repeated. The numbers
    // are taken from the middle bits of the state, and unsigned overflow simply wraps.
    unsigned seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    std::string log = kHeader;
    log.reserve(static_cast<size_t>(singles) * 40);
    int rows = 0;
    for (int i = 0; i < singles; i++) {
        char id[8];
        // Ids run from 8000 to FFFF and repeat after 32768 rows. The number in the table name is
        // what makes each pair different.
        std::snprintf(id, sizeof id, "%04X", i % 0x8000 + 0x8000);
        log += row("1998-05-17 14:03", id, "G" + std::to_string(i), std::to_string(i));
        rows++;
        // The condition on i is met 54 times, so the cap is reached and each of these pairs ends
        // with 40 uploads, spread far apart in the log.
        if (i % 3000 == 0 && static_cast<int>(scores[0].size()) < per_pair) {
            for (int p = 0; p < pairs; p++) {
                unsigned r = next();
                // Mostly digit runs, some with leading zeros; pair 0 gets a time now and then.
                std::string score = std::to_string(r % 1000);
                if (r % 5 == 0)
                    score = "0" + score;
                // A single time in pair 0 is enough to make the whole pair show its newest row
                // instead of its best.
                if (p == 0 && r % 7 == 0)
                    score = "1:" + std::to_string(r % 60);
                char stamp[16];
                // Ten characters, as long as a date, because the page shows the first ten of a
                // row's time. Each row thus has a "date" of its own, which tells which row was
                // picked.
                std::snprintf(stamp, sizeof stamp, "R%09d", rows);
                scores[p].push_back(score);
                stamps[p].push_back(stamp);
                log += row(std::string(stamp) + " 12:00", "7777", "M" + std::to_string(p), score);
                rows++;
            }
        }
    }
    testfs::write_text(tsv(), log);
    EXPECT_EQ(hof_write_pages(dir.c_str(), kWhen), rows);

    std::string page = testfs::read_text(txt());
    // The repeated pairs have 40 uploads each, so exactly the single ones match.
    EXPECT_EQ(count_of(page, " Uploads: 1\n"), static_cast<size_t>(singles));
    EXPECT_NE(page.find("\nG159999\n Best 159999\n  on 1998-05-17\n Uploads: 1\n"), std::string::npos);
    for (int p = 0; p < pairs; p++) {
        SCOPED_TRACE(p);
        const std::vector<std::string> &sc = scores[p];
        bool digits = true;
        size_t best = 0;
        for (size_t i = 0; i < sc.size(); i++) {
            digits = digits && sc[i].find_first_not_of("0123456789") == std::string::npos;
            // Replacing only on a greater value keeps the earliest of equal scores. For a pair
            // with times in it the result means nothing and is overwritten below.
            if (greater_value(sc[i], sc[best]))
                best = i;
        }
        size_t last = sc.size() - 1;
        if (!digits)
            best = last;
        std::string expect = "\nM" + std::to_string(p) + "\n " + (digits ? "Best " : "Score ") + sc[best] + "\n  on " +
                             stamps[p][best] + "\n";
        // Compares the text and not the value, so a newest score that differs only in leading
        // zeros still gets its line.
        if (digits && sc[last] != sc[best])
            expect += " Last " + sc[last] + " (" + stamps[p][last] + ")\n";
        expect += " Uploads: " + std::to_string(sc.size()) + "\n";
        EXPECT_NE(page.find(expect), std::string::npos) << expect;
    }
    std::string h = testfs::read_text(html());
    std::string table = h.substr(0, h.find("<h2>Upload Log</h2>"));
    // One row for each pair, 160,012 in all. Everything from the upload log on was cut off before.
    EXPECT_EQ(count_of(table, "<tr><td><b>"), static_cast<size_t>(singles + pairs));
}

TEST_F(Hof, SelfTestPassesOnAWritablePrefixEveryTime)
{
    // The second run starts with the first one's files in place. It must print the same counts and
    // again leave 2 + 0 + 1 = 3 rows, so it cannot build on the old log.
    for (int run = 0; run < 2; run++) {
        ::testing::internal::CaptureStdout();
        int status = headless_hof_test(dir.c_str());
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "hall of fame test: PASS (2 0 1)\n");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(log_rows().size(), 3u);
        EXPECT_EQ(testfs::read_text(tsv()).rfind(kHeader, 0), 0u);
    }
    EXPECT_TRUE(testfs::exists(html()));
}

TEST_F(Hof, SelfTestFailsWhereTheLogCannotBeCreated)
{
    // Already longer than a path buffer before any file name is added. Together with the missing
    // folder this covers both ways to fail, and both must print the same line and return 1.
    std::string long_prefix = dir + std::string(HOF_PATH_SIZE, 'p');
    for (const std::string &prefix : {dir + "missing/", long_prefix}) {
        ::testing::internal::CaptureStdout();
        int status = headless_hof_test(prefix.c_str());
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "hall of fame test: FAIL (-1 -1 -1)\n");
        EXPECT_EQ(status, 1);
    }
}

} // namespace
