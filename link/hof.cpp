#include "link/hof.h"

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_read.h"
#include "platform/file_write.h"

namespace {

struct hof_title {
    int id;
    const char *title;
};

// Cartridge ids as the games write them into their score records; a record without a
// table name is shown under its cartridge's title.
const hof_title hof_titles[] = {
    {0x0313, "Internet"},           {0x0426, "Fighters Megamix"},
    {0x0432, "Sonic Jam"},          {0x0433, "Sonic Jam"},
    {0x0434, "Sonic Jam"},          {0x0914, "Mortal Kombat Trilogy"},
    {0x0917, "Lights Out"},         {0x0932, "Henry"},
    {0x0A31, "Batman & Robin"},     {0x0A42, "The Lost World: Jurassic Park"},
    {0x1152, "Indy 500"},           {0x1A15, "Williams Arcade Classics"},
    {0x1A21, "Centipede"},          {0x1B2B, "Duke Nukem 3D"},
    {0x1B3A, "Resident Evil 2"},    {0x2343, "Wheel of Fortune"},
    {0x2344, "Wheel of Fortune 2"}, {0x2351, "Quiz Wiz: Cyber Trivia"},
    {0x2371, "Jeopardy!"},          {0x3011, "Casino"},
    {0x3105, "Monopoly"},           {0x3114, "Scrabble"},
};

// The pages list at most this many of the newest rows (the HTML upload log; the text page shows 10).
constexpr int HOF_NEWEST_KEPT = 50;

// Module state: the text of the last failure and where failed writes are reported.
struct hof_state_block {
    char error[1400];
    void (*report)(const char *text);
};
hof_state_block hof_state;

const char hof_log_header[] = "# pondrel Hall of Fame: when\tgame id\ttable\tscore\traw record (hex)\n";

void hof_set_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(hof_state.error, sizeof hof_state.error, fmt, ap);
    va_end(ap);
}

// A file of the Hall of Fame that could not be written: its failure text, and the report to the user.
void hof_write_failed(const char *path, const char *reason)
{
    hof_set_error("cannot write %s%s%s%s", path, reason && reason[0] ? " (" : "", reason ? reason : "",
                  reason && reason[0] ? ")" : "");
    if (hof_state.report) {
        char text[HOF_PATH_SIZE + 32];
        std::snprintf(text, sizeof text, "Could not write %s", path);
        hof_state.report(text);
    }
}

// The next line of a log, in pieces of at most 511 characters (a longer line arrives as several). The log's last
// line counts only with its line feed: without one it is a row that is still being written, or was cut short.
bool hof_next_line(std::FILE *f, char line[512])
{
    if (!std::fgets(line, 512, f))
        return false;
    if (std::strchr(line, '\n'))
        return true;
    const int next = std::getc(f);
    if (next == EOF)
        return false;
    std::ungetc(next, f);
    return true;
}

// Copies at most `limit` characters of src into dst (which holds limit + 1).
void hof_copy_cut(char *dst, const char *src, size_t limit)
{
    size_t n = std::strlen(src);
    if (n > limit)
        n = limit;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Local time as "YYYY-MM-DD HH:MM", or "unknown" for a time the library cannot convert.
void hof_time_text(int64_t when, char out[24])
{
    std::strcpy(out, "unknown");
    std::time_t t = static_cast<std::time_t>(when);
    if (static_cast<int64_t>(t) != when)
        return; // beyond the library's time type
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &t) != 0)
        return;
#else
    if (!localtime_r(&t, &local))
        return;
#endif
    char text[24];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0)
        return;
    std::strcpy(out, text);
}

bool hof_printable(uint8_t c)
{
    return c >= 0x20 && c <= 0x7E;
}

// Parses one 64-byte record into its id, table name and score text.
// Returns false for an empty record (id 0x0000 or 0xFFFF).
bool hof_parse_record(const uint8_t *rec, int *id, char name[16], char score[56])
{
    *id = rec[0] * 256 + rec[1];
    if (*id == 0x0000 || *id == 0xFFFF)
        return false;

    int len = 0;
    while (len < 15 && rec[3 + len] != 0x00 && rec[3 + len] != 0x01) {
        uint8_t c = rec[3 + len];
        name[len++] = hof_printable(c) ? static_cast<char>(c) : '?';
    }
    name[len] = '\0';

    // The score follows the first 0x01 after the name; a 0x00 first means "no score"
    // even when a 0x01 and text come later (games leave old bytes behind the name).
    int start = HOF_RECORD_SIZE;
    for (int i = 3 + len; i < HOF_RECORD_SIZE; i++) {
        if (rec[i] == 0x00)
            break;
        if (rec[i] == 0x01) {
            start = i + 1;
            break;
        }
    }
    int kept = 0;
    for (int i = start; i < HOF_RECORD_SIZE && rec[i] != 0x00 && kept < 55; i++)
        if (hof_printable(rec[i]))
            score[kept++] = static_cast<char>(rec[i]);
    score[kept] = '\0';

    char *begin = name;
    while (*begin == ' ')
        begin++;
    char *end = begin + std::strlen(begin);
    while (end > begin && end[-1] == ' ')
        end--;
    *end = '\0';
    std::memmove(name, begin, static_cast<size_t>(end - begin) + 1);
    if (name[0] == '\0') {
        const char *title = hof_game_title(*id);
        hof_copy_cut(name, title ? title : "?", 15);
    }
    return true;
}

void hof_hex(const uint8_t *rec, char out[129])
{
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < HOF_RECORD_SIZE; i++) {
        out[2 * i] = digits[rec[i] >> 4];
        out[2 * i + 1] = digits[rec[i] & 15];
    }
    out[128] = '\0';
}

// Size of the log and its last byte (-1 when it is empty or cannot be read).
long hof_log_tail(const char *path, int *last)
{
    *last = -1;
    std::FILE *f = file_open_read(path, nullptr);
    if (!f)
        return 0;
    long size = 0;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    if (size > 0 && std::fseek(f, -1, SEEK_END) == 0)
        *last = std::fgetc(f);
    std::fclose(f);
    return size < 0 ? 0 : size;
}

bool hof_digits(const char *s)
{
    if (*s == '\0')
        return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

// Compares two digit runs by value: leading zeros do not count (an all-zero run keeps
// its last zero), then the longer run is greater, then the bytes decide.
int hof_compare_values(const char *a, const char *b)
{
    while (a[0] == '0' && a[1] != '\0')
        a++;
    while (b[0] == '0' && b[1] != '\0')
        b++;
    size_t la = std::strlen(a), lb = std::strlen(b);
    if (la != lb)
        return la < lb ? -1 : 1;
    return std::strcmp(a, b);
}

int hof_compare_for_sort(const void *a, const void *b)
{
    return hof_compare_entries(static_cast<const hof_entry *>(a), static_cast<const hof_entry *>(b));
}

const char *hof_title_or(int id, const char *fallback)
{
    const char *title = hof_game_title(id);
    return title ? title : fallback;
}

// Pages are written to a temporary name and renamed over the old page, so that the
// gateway's worker, which reads the text page at any moment without a lock, sees
// either the old page or the new one, never half of one; a write that fails (a full
// disk) leaves the old page in place.
std::FILE *hof_page_open(const char *page, char *temp, size_t size)
{
    int n = std::snprintf(temp, size, "%s.tmp", page);
    if (n < 0 || static_cast<size_t>(n) >= size)
        return nullptr;
    // The temporary page is always created afresh: a leftover of an interrupted rewrite, or a link planted at
    // its name, is removed and never written through.
    std::remove(temp);
    std::FILE *f = file_create_new(temp, nullptr);
    if (!f)
        hof_write_failed(page, nullptr);
    return f;
}

void hof_page_close(std::FILE *f, const char *temp, const char *page)
{
    bool ok = std::ferror(f) == 0;
    if (std::fclose(f) != 0)
        ok = false;
    if (!ok || std::rename(temp, page) != 0) {
        std::remove(temp);
        hof_write_failed(page, nullptr);
    }
}

void hof_upper(char *out, const char *in)
{
    for (; *in; in++)
        *out++ = (*in >= 'a' && *in <= 'z') ? static_cast<char>(*in - 'a' + 'A') : *in;
    *out = '\0';
}

// What the pages are made of: every pair's summary with its best and newest rows (`kept`, indexed by the
// entries' best and last), the newest rows, newest first, and the number of rows in the log.
struct hof_summary {
    const hof_row *kept;
    const hof_entry *entries;
    int entry_count;
    const hof_row *const *newest;
    int count;
};

void hof_write_text_page(std::FILE *f, const hof_summary &s, const char *updated)
{
    std::fprintf(f, "PONDREL HALL OF FAME\nUpdated %s\n", updated);
    if (s.entry_count == 0)
        std::fputs("\nNo scores yet. Play a game, then\nrun the Web Link cartridge and\npress START to upload.\n", f);
    for (int e = 0; e < s.entry_count; e++) {
        const hof_entry *en = &s.entries[e];
        const hof_row *best = &s.kept[en->best];
        const hof_row *last = &s.kept[en->last];
        char upper[16];
        hof_upper(upper, en->table);
        std::fprintf(f, "\n%s\n", upper);
        const char *title = hof_game_title(en->game_id);
        if (title && std::strcmp(title, en->table) != 0)
            std::fprintf(f, " (%s)\n", title);
        std::fprintf(f, " %s %s\n", en->digits_only ? "Best" : "Score", best->score[0] ? best->score : "-");
        std::fprintf(f, "  on %.10s\n", best->when);
        if (en->digits_only && std::strcmp(last->score, best->score) != 0)
            std::fprintf(f, " Last %s (%.10s)\n", last->score, last->when);
        std::fprintf(f, " Uploads: %d\n", en->uploads);
    }
    if (s.count > 0) {
        std::fputs("\nRECENT UPLOADS\n", f);
        int shown = s.count < 10 ? s.count : 10;
        for (int i = 0; i < shown; i++)
            std::fprintf(f, "%.16s %s %s\n", s.newest[i]->when, s.newest[i]->table, s.newest[i]->score);
    }
}

const char hof_html_head[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">\n"
    "<html><head>\n"
    "<meta charset=\"utf-8\">\n"
    "<title>Handheld High Score Hall of Fame</title>\n"
    "<style>\n"
    "body{margin:0;background:#1d2b1a url(\"data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg' "
    "width='8' height='8'><rect width='8' height='8' fill='%231d2b1a'/><rect x='0' y='0' width='4' height='4' "
    "fill='%23243522'/><rect x='4' y='4' width='4' height='4' fill='%23243522'/></svg>\");"
    "font-family:'Times New Roman',Times,serif;color:#e8f0c8}\n"
    ".page{width:640px;margin:16px auto;background:#c0c0c0;color:#000;border:3px outset #fff;padding:0 0 12px}\n"
    ".banner{background:linear-gradient(#0a2a7a,#123da8);color:#ffd200;text-align:center;padding:10px 4px 8px;"
    "border-bottom:3px groove #fff}\n"
    ".banner h1{margin:0;font:bold 30px Arial,Helvetica,sans-serif;letter-spacing:2px;text-shadow:2px 2px #000}\n"
    ".banner .sub{color:#fff;font:italic 14px 'Times New Roman',serif}\n"
    "marquee{background:#000;color:#3f3;font:bold 13px 'Courier New',monospace;padding:3px 0}\n"
    "h2{font:bold 18px Arial,Helvetica,sans-serif;color:#800000;margin:14px 16px 6px}\n"
    "table.sb{margin:0 16px;width:606px;border:2px inset #fff;background:#fff;border-collapse:separate;"
    "border-spacing:1px}\n"
    ".sb th{background:#000080;color:#fff;font:bold 13px Arial,Helvetica,sans-serif;padding:4px}\n"
    ".sb td{font-size:15px;padding:3px 6px;background:#eef;color:#000}\n"
    ".sb tr:nth-child(odd) td{background:#dde}\n"
    ".lcd{font:bold 16px 'Courier New',monospace;background:#8b9a5b!important;color:#1e2a12;text-align:right;"
    "border:1px inset #555}\n"
    ".rank{font:bold 15px Arial,sans-serif;color:#800000;text-align:center}\n"
    ".small{font-size:12px;color:#333;margin:4px 16px}\n"
    ".foot{text-align:center;font-size:12px;margin-top:14px}\n"
    ".blink{animation:b 1s steps(1) infinite}@keyframes b{50%{visibility:hidden}}\n"
    "hr{border:0;border-top:2px groove #fff;margin:12px 16px}\n"
    "</style></head><body><div class=\"page\">\n"
    "<div class=\"banner\"><h1>HANDHELD HIGH SCORES</h1><div class=\"sub\">The Hall of Fame &mdash; scores "
    "uploaded with the Web Link cartridge</div></div>\n";

const char hof_html_badge[] =
    "<img alt=\"\" width=\"88\" height=\"31\" style=\"border:1px solid #000;background:#000080;margin-top:6px\" "
    "src=\"data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg' width='88' height='31'>"
    "<rect width='88' height='31' fill='%23000080'/>"
    "<text x='44' y='13' fill='%23ffd200' font-family='Arial' font-size='10' font-weight='bold' "
    "text-anchor='middle'>BEST VIEWED</text>"
    "<text x='44' y='26' fill='%23fff' font-family='Arial' font-size='10' text-anchor='middle'>200 x 160</text>"
    "</svg>\">";

// Writes at most `limit` bytes of text, escaped.
void hof_escape_cut(std::FILE *f, const char *text, size_t limit)
{
    char cut[32];
    hof_copy_cut(cut, text, limit < sizeof cut - 1 ? limit : sizeof cut - 1);
    html_escape_write(f, cut);
}

// Everything that comes from the log, the built-in titles and the dates included, goes
// through html_escape_write: the log is a text file that people edit by hand.
void hof_write_html_page(std::FILE *f, const hof_summary &s, const char *updated)
{
    std::fputs(hof_html_head, f);
    std::fputs("<marquee scrollamount=\"4\">*** WELCOME TO THE HALL OF FAME *** CONNECT YOUR HANDHELD WITH WEB LINK "
               "AND PRESS START TO SEND YOUR SCORES *** ",
               f);
    if (s.count > 0) {
        std::fputs("LATEST: ", f);
        html_escape_write(f, s.newest[0]->table);
        std::fputs(" ", f);
        html_escape_write(f, s.newest[0]->score);
        std::fputs(" ***", f);
    }
    std::fputs("</marquee>\n", f);
    std::fputs("<h2>&#9733; High Scores <span class=\"blink\" style=\"color:#f00;font-size:12px\">NEW!</span></h2>\n",
               f);
    if (s.entry_count > 0) {
        std::fputs("<table class=\"sb\"><tr><th>Game</th><th>Table</th><th>High Score</th><th>Date</th>"
                   "<th>Uploads</th></tr>\n",
                   f);
        for (int e = 0; e < s.entry_count; e++) {
            const hof_entry *en = &s.entries[e];
            const hof_row *best = &s.kept[en->best];
            std::fputs("<tr><td><b>", f);
            html_escape_write(f, hof_title_or(en->game_id, en->table));
            std::fputs("</b></td><td>", f);
            html_escape_write(f, en->table);
            std::fputs("</td><td class=\"lcd\">", f);
            html_escape_write(f, best->score[0] ? best->score : "-");
            std::fputs("</td><td>", f);
            hof_escape_cut(f, best->when, 10);
            std::fprintf(f, "</td><td style=\"text-align:center\">%d</td></tr>\n", en->uploads);
        }
        std::fputs("</table>\n<p class=\"small\">Digit-only scores rank by value; other score types (times, flags) "
                   "show the most recent upload.</p>\n",
                   f);
    } else {
        std::fputs("<p class=\"small\">No scores have been uploaded yet. Play a game on your handheld, then run the "
                   "Web Link cartridge in pondrel and press START.</p>\n",
                   f);
    }
    if (s.count > 0) {
        std::fputs("<hr><h2>Upload Log</h2>\n<table class=\"sb\"><tr><th>When</th><th>Game</th><th>Table</th>"
                   "<th>Score</th></tr>\n",
                   f);
        int shown = s.count < HOF_NEWEST_KEPT ? s.count : HOF_NEWEST_KEPT;
        for (int i = 0; i < shown; i++) {
            const hof_row *r = s.newest[i];
            std::fputs("<tr><td>", f);
            html_escape_write(f, r->when);
            std::fputs("</td><td>", f);
            html_escape_write(f, hof_title_or(r->game_id, "?"));
            std::fputs("</td><td>", f);
            html_escape_write(f, r->table);
            std::fputs("</td><td class=\"lcd\">", f);
            html_escape_write(f, r->score[0] ? r->score : "-");
            std::fputs("</td></tr>\n", f);
        }
        std::fputs("</table>\n", f);
    }
    std::fputs("<div class=\"foot\">Last updated ", f);
    html_escape_write(f, updated);
    std::fputs("<br>A local recreation of the original online scoreboard, generated by pondrel.<br>", f);
    std::fputs(hof_html_badge, f);
    std::fputs("</div></div></body></html>\n", f);
}

// One line of the log as a row; false for a comment or a line that is not a row (fewer than five fields).
bool hof_parse_line(char *line, hof_row *r)
{
    if (line[0] == '#')
        return false;
    char *field[5] = {line, nullptr, nullptr, nullptr, nullptr};
    int found = 1;
    char *p = line;
    while (found < 5 && (p = std::strchr(p, '\t')) != nullptr) {
        *p++ = '\0';
        field[found++] = p;
    }
    if (found < 5)
        return false;
    field[4][std::strcspn(field[4], "\t\r\n")] = '\0';
    std::memset(r, 0, sizeof *r);
    hof_copy_cut(r->when, field[0], 23);
    r->game_id = static_cast<int32_t>(static_cast<uint32_t>(std::strtoul(field[1], nullptr, 16)));
    hof_copy_cut(r->table, field[2], 15);
    hof_copy_cut(r->score, field[3], 55);
    hof_copy_cut(r->raw, field[4], 128);
    return true;
}

// Groups the log's rows by (game id, table) in one pass, keeping only what the pages show: each pair's best
// and newest rows, and the newest rows of the log.
struct hof_grouping {
    std::vector<hof_row> kept;
    std::vector<hof_entry> entries;
    std::vector<int32_t> spare; // per entry: a kept slot it no longer uses, or -1
    std::unordered_map<std::string, int32_t> index;
    hof_row newest[HOF_NEWEST_KEPT]; // row i of the log at i % HOF_NEWEST_KEPT
    int count = 0;
};

void hof_group_row(hof_grouping &g, const hof_row &row)
{
    char id_text[16];
    std::snprintf(id_text, sizeof id_text, "%08X\t", static_cast<unsigned>(row.game_id));
    std::string key = std::string(id_text) + row.table;
    auto found = g.index.find(key);
    hof_entry *en;
    int32_t e;
    if (found == g.index.end()) {
        e = static_cast<int32_t>(g.entries.size());
        hof_entry fresh{};
        fresh.game_id = row.game_id;
        std::memcpy(fresh.table, row.table, sizeof fresh.table);
        fresh.best = fresh.last = static_cast<int32_t>(g.kept.size());
        fresh.uploads = 0;
        fresh.digits_only = 1;
        g.kept.push_back(row);
        g.entries.push_back(fresh);
        g.spare.push_back(-1);
        g.index.emplace(std::move(key), e);
        en = &g.entries[static_cast<size_t>(e)];
    } else {
        e = found->second;
        en = &g.entries[static_cast<size_t>(e)];
        // The newest row goes to a slot that does not hold the best row.
        int32_t slot = en->last;
        if (slot == en->best) {
            slot = g.spare[static_cast<size_t>(e)];
            g.spare[static_cast<size_t>(e)] = -1;
            if (slot < 0) {
                slot = static_cast<int32_t>(g.kept.size());
                g.kept.push_back(row);
            }
        }
        g.kept[static_cast<size_t>(slot)] = row;
        en->last = slot;
    }
    en->uploads++;
    if (!hof_digits(row.score)) {
        en->digits_only = 0;
    } else if (en->last != en->best && hof_compare_values(row.score, g.kept[static_cast<size_t>(en->best)].score) > 0) {
        g.spare[static_cast<size_t>(e)] = en->best;
        en->best = en->last;
    }
    g.newest[g.count % HOF_NEWEST_KEPT] = row;
    g.count++;
}

} // namespace

int hof_paths(const char *dir, char *tsv, char *txt, char *html, size_t size)
{
    if (!dir)
        dir = "";
    char *outputs[3] = {tsv, txt, html};
    static const char *const names[3] = {"hall_of_fame.tsv", "hall_of_fame.txt", "hall_of_fame.html"};
    size_t prefix = std::strlen(dir);
    for (int i = 0; i < 3; i++) {
        if (!outputs[i])
            continue;
        size_t need = prefix + std::strlen(names[i]);
        if (need + 1 > size) {
            hof_set_error("Hall of Fame path too long: the prefix \"%.40s...\" makes a file name of %zu characters, "
                          "at most %zu fit",
                          dir, need, size ? size - 1 : 0);
            for (char *out : outputs)
                if (out && size > 0)
                    out[0] = '\0';
            return -1;
        }
        std::memcpy(outputs[i], dir, prefix);
        std::memcpy(outputs[i] + prefix, names[i], std::strlen(names[i]) + 1);
    }
    return 0;
}

const char *hof_game_title(int id)
{
    for (const hof_title &t : hof_titles)
        if (t.id == id)
            return t.title;
    return nullptr;
}

hof_row *hof_read_log(const char *path, int *count)
{
    int dummy;
    if (!count)
        count = &dummy;
    *count = 0;
    std::FILE *f = path ? file_open_read(path, nullptr) : nullptr;
    if (!f)
        return nullptr;
    hof_row *rows = nullptr;
    int n = 0, capacity = 0;
    char line[512];
    // A line longer than the buffer arrives in chunks, each judged as a line of its own.
    while (hof_next_line(f, line)) {
        hof_row r;
        if (!hof_parse_line(line, &r))
            continue;
        if (n == capacity) {
            // Out of memory: the rows read so far are returned; the file itself is untouched.
            if (capacity > INT_MAX / 2)
                break;
            int grown = capacity ? capacity * 2 : 64;
            void *bigger = std::realloc(rows, static_cast<size_t>(grown) * sizeof(hof_row));
            if (!bigger)
                break;
            rows = static_cast<hof_row *>(bigger);
            capacity = grown;
        }
        rows[n++] = r;
    }
    std::fclose(f);
    if (n == 0) {
        std::free(rows);
        return nullptr;
    }
    *count = n;
    return rows;
}

int hof_save_table(const char *dir, const uint8_t table[HOF_TABLE_SIZE], int64_t when)
{
    // All three names are checked before anything is appended: rows saved under a prefix
    // whose page names do not fit would never reach the pages.
    char tsv[HOF_PATH_SIZE], txt[HOF_PATH_SIZE], html[HOF_PATH_SIZE];
    if (hof_paths(dir, tsv, txt, html, sizeof tsv) != 0)
        return -1;

    int old_count = 0;
    hof_row *old = hof_read_log(tsv, &old_count);
    int last_byte;
    long old_size = hof_log_tail(tsv, &last_byte);

    // The new rows go in as one piece: a full disk or a file-size limit leaves the log as it was, never with half
    // a row that would count once there is room again.
    std::string text;
    if (old_count == 0 && old_size == 0)
        text += hof_log_header;
    // A hand-edited log may end without a line feed; the first new row must not be glued
    // onto that line, where the reader would take both for one damaged row.
    if (old_size > 0 && last_byte >= 0 && last_byte != '\n')
        text += '\n';

    char time_text[24];
    hof_time_text(when, time_text);

    struct parsed_record {
        bool used;
        int id;
        char name[16], score[56], raw[129];
    } records[HOF_RECORD_COUNT];
    for (int r = 0; r < HOF_RECORD_COUNT; r++) {
        parsed_record &p = records[r];
        p.used = hof_parse_record(table + r * HOF_RECORD_SIZE, &p.id, p.name, p.score);
        if (p.used)
            hof_hex(table + r * HOF_RECORD_SIZE, p.raw);
    }
    int appended = 0;
    for (int r = HOF_RECORD_COUNT - 1; r >= 0; r--) {
        const parsed_record &p = records[r];
        if (!p.used)
            continue;
        // A record is new unless it stands among the newest rows of its game and table, as many of them as the
        // table holds records of that game and table: a game that keeps two records under one name would
        // otherwise have one of them appended again at every upload.
        int same = 0;
        for (const parsed_record &q : records)
            if (q.used && q.id == p.id && std::strcmp(q.name, p.name) == 0)
                same++;
        bool known = false;
        for (int i = old_count - 1; i >= 0 && same > 0 && !known; i--) {
            if (old[i].game_id == p.id && std::strcmp(old[i].table, p.name) == 0) {
                known = std::strcmp(old[i].raw, p.raw) == 0;
                same--;
            }
        }
        if (known)
            continue;
        char row[256]; // the fields' limits keep a row well inside
        std::snprintf(row, sizeof row, "%s\t%04X\t%s\t%s\t%s\n", time_text, static_cast<unsigned>(p.id), p.name,
                      p.score, p.raw);
        text += row;
        appended++;
    }
    std::free(old);

    char reason[200];
    const bool written = file_append_whole(tsv, text.data(), text.size(), reason, sizeof reason) == 0;
    // A failed append is not reported to the cartridge as "saved"; the log is as it was, and so are the pages.
    if (!written) {
        hof_write_failed(tsv, reason);
        return -1;
    }
    hof_write_pages(dir, when);
    return appended;
}

int hof_write_pages(const char *dir, int64_t when)
{
    char tsv[HOF_PATH_SIZE], txt[HOF_PATH_SIZE], html[HOF_PATH_SIZE];
    if (hof_paths(dir, tsv, txt, html, HOF_PATH_SIZE) != 0)
        return -1;

    hof_grouping *g = new (std::nothrow) hof_grouping;
    if (!g)
        return 0;
    int count = 0;
    try {
        if (std::FILE *log = file_open_read(tsv, nullptr)) {
            char line[512];
            // A line longer than the buffer arrives in chunks, each judged as a line of its own.
            hof_row row;
            while (g->count < INT_MAX && hof_next_line(log, line))
                if (hof_parse_line(line, &row))
                    hof_group_row(*g, row);
            std::fclose(log);
        }
    } catch (const std::bad_alloc &) {
        // No room to summarise: the old pages stay as they are.
        count = g->count;
        delete g;
        return count;
    }
    count = g->count;
    // Times, flags and other texts have no order: such a pair shows its newest upload.
    for (hof_entry &en : g->entries)
        if (!en.digits_only)
            en.best = en.last;
    if (!g->entries.empty())
        std::qsort(g->entries.data(), g->entries.size(), sizeof(hof_entry), hof_compare_for_sort);

    const hof_row *newest[HOF_NEWEST_KEPT];
    int newest_count = count < HOF_NEWEST_KEPT ? count : HOF_NEWEST_KEPT;
    for (int i = 0; i < newest_count; i++)
        newest[i] = &g->newest[(count - 1 - i) % HOF_NEWEST_KEPT];
    hof_summary summary = {g->kept.data(), g->entries.data(), static_cast<int>(g->entries.size()), newest, count};

    char updated[24];
    hof_time_text(when, updated);

    char temp[HOF_PATH_SIZE + 8];
    if (std::FILE *f = hof_page_open(txt, temp, sizeof temp)) {
        hof_write_text_page(f, summary, updated);
        hof_page_close(f, temp, txt);
    }
    if (std::FILE *f = hof_page_open(html, temp, sizeof temp)) {
        hof_write_html_page(f, summary, updated);
        hof_page_close(f, temp, html);
    }
    delete g;
    return count;
}

int hof_write_pages_now(const char *dir)
{
    return hof_write_pages(dir, static_cast<int64_t>(std::time(nullptr)));
}

int hof_compare_entries(const hof_entry *a, const hof_entry *b)
{
    int c = std::strcmp(hof_title_or(a->game_id, a->table), hof_title_or(b->game_id, b->table));
    if (c == 0)
        c = std::strcmp(a->table, b->table);
    return (c > 0) - (c < 0);
}

void html_escape_write(FILE *file, const char *text)
{
    for (const char *p = text; *p; p++) {
        switch (*p) {
        case '"': std::fputs("&quot;", file); break;
        case '&': std::fputs("&amp;", file); break;
        case '<': std::fputs("&lt;", file); break;
        case '>': std::fputs("&gt;", file); break;
        case ' ':
            // Browsers fold a run of spaces into one; all but the last become non-breaking.
            std::fputs(p[1] == ' ' ? "&nbsp;" : " ", file);
            break;
        default: std::fputc(*p, file);
        }
    }
}

void hof_set_report(void (*report)(const char *text))
{
    hof_state.report = report;
}

const char *hof_last_error(void)
{
    return hof_state.error;
}
