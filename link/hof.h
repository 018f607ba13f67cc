// Hall of Fame: the append-only log of the score tables that the Web Link cartridge
// uploads (hall_of_fame.tsv), and the two pages rebuilt from it after every upload
// (hall_of_fame.txt for the gateway's terminal, hall_of_fame.html for a browser).
//
// All three files sit under one path prefix that is prepended unchanged (no separator
// is added). Main thread only; the gateway's worker reads the text page on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// One high-score record as the cartridge sends it.
//   bytes 0-1  game id, big-endian; 0x0000 and 0xFFFF mark an empty record
//   byte  2    not interpreted (only kept in the raw hex)
//   byte  3..  table name ended by 0x00 or 0x01 (0x01 at byte 3 = no name), then after
//              the first 0x01 the score text, ended by 0x00 or the record end
struct score_record {
    uint8_t id_high; // 0
    uint8_t id_low; // 1
    uint8_t unused; // 2
    uint8_t body[61]; // 3
};
static_assert(sizeof(score_record) == 64);
static_assert(offsetof(score_record, id_high) == 0);
static_assert(offsetof(score_record, id_low) == 1);
static_assert(offsetof(score_record, unused) == 2);
static_assert(offsetof(score_record, body) == 3);

enum : int {
    HOF_RECORD_SIZE = 64,
    HOF_RECORD_COUNT = 10,
    HOF_TABLE_SIZE = 640,
    HOF_PATH_SIZE = 1200, // size of the path buffers the callers hand to hof_paths
};

// The 640-byte payload of the cartridge's 06 F9 reply: records 0 to 9 in order.
struct score_table {
    score_record records[HOF_RECORD_COUNT];
};
static_assert(sizeof(score_table) == HOF_TABLE_SIZE);

// One row of the log as read back. Text fields are NUL-terminated and cut to fit.
struct hof_row {
    int32_t game_id; // second column, hexadecimal
    char table[16]; // third column
    char score[56]; // fourth column
    char raw[129]; // fifth column: the record as 128 upper-case hex digits
    char when[24]; // first column: "%Y-%m-%d %H:%M" local time, or "unknown"
};

// One summary per distinct (game id, table name) pair of the log.
struct hof_entry {
    int32_t game_id;
    char table[16];
    int32_t best; // index of the row whose score is shown
    int32_t last; // index of the newest row of the pair
    int32_t uploads; // rows of the pair
    int32_t digits_only; // 1 while every score of the pair is a non-empty run of 0-9
};

// Writes "<dir>hall_of_fame.tsv", ".txt" and ".html" into every output that is not
// null, each buffer of the given size; a null dir counts as "". Returns 0, or -1 when
// a name does not fit: then every output is set to "" (so that no caller goes on with
// a cut name that would point at another file) and hof_last_error() says why.
int hof_paths(const char *dir, char *tsv, char *txt, char *html, size_t size);

// Title of the cartridge with this game id, or null for an id not in the built-in table.
const char *hof_game_title(int id);

// Appends the new or changed records of a 640-byte score table to the log, then
// rewrites both pages. `when` (seconds since 1970) stamps every row and the pages.
// Returns the number of rows appended (0-10), or -1 when the log cannot be written
// (hof_last_error() then holds the reason).
int hof_save_table(const char *dir, const uint8_t table[HOF_TABLE_SIZE], int64_t when);

// All rows of a log in file order and their number; null with a count of 0 when the
// file cannot be opened or holds no rows. The caller frees the array with free().
hof_row *hof_read_log(const char *path, int *count);

// Rebuilds both pages from the log under `dir`; `when` is printed as the update time.
// Returns the number of log rows read, or -1 when the file names do not fit.
int hof_write_pages(const char *dir, int64_t when);
int hof_write_pages_now(const char *dir);

// Page order: by cartridge title (the table name when the id has none), then table name.
int hof_compare_entries(const hof_entry *a, const hof_entry *b);

// Writes text with the characters that HTML reserves escaped; in a run of n spaces the first n - 1
// become &nbsp; so that browsers keep the run's width.
void html_escape_write(FILE *file, const char *text);

// The reason for the last failure of hof_paths, hof_save_table or hof_write_pages.
const char *hof_last_error(void);

// Where a file of the Hall of Fame that could not be written (the log or a page) is reported, as the text
// "Could not write <path>"; null (the start) reports nothing. Called on the thread that saves.
void hof_set_report(void (*report)(const char *text));
