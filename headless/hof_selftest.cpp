/*
 * Runs one hand-made score table through the save routine three times, then judges the returned
 * counts together with the text page read back from disk.
 */
#include "headless/hof_selftest.h"

#include "link/hof.h"
#include "platform/file_read.h"

#include <cstdio>
#include <cstring>

int headless_hof_test(const char *prefix)
{
    if (!prefix)
        prefix = "";

    // The log is removed first so that the counts do not depend on earlier runs.
    char path[HOF_PATH_SIZE];
    bool fits = hof_paths(prefix, path, nullptr, nullptr, sizeof path) == 0;
    if (fits)
        std::remove(path);

    uint8_t table[HOF_TABLE_SIZE] = {};
    table[0] = 0x1A;
    table[1] = 0x21;
    std::memcpy(table + 3, "Centipede", 9);
    table[12] = 0x01;
    std::memcpy(table + 13, "000276", 6);
    // The second record starts 64 bytes in. In both, 0x01 directly follows the name, so the
    // score's offset depends on the name's length: 3 + 9 = 12 above, 67 + 11 = 78 here.
    table[64] = 0x04;
    table[65] = 0x32;
    std::memcpy(table + 67, "SONIC 3    ", 11);
    table[78] = 0x01;
    std::memcpy(table + 79, "001200", 6);

    int c1 = hof_save_table(prefix, table, 1000000000);
    // Only the time differs from the first save, so the expected 0 shows that a later time alone
    // adds no row.
    int c2 = hof_save_table(prefix, table, 1000000100);
    std::memcpy(table + 13, "001540", 6);
    int c3 = hof_save_table(prefix, table, 1000000200);
    if (!fits || c1 < 0 || c2 < 0 || c3 < 0)
        std::fprintf(stderr, "hall of fame test: %s\n", hof_last_error());

    // Zero filling and the one-byte-short read keep the text terminated for strstr; an unreadable
    // page stays empty and fails the test.
    char text[4096] = {};
    if (hof_paths(prefix, nullptr, path, nullptr, sizeof path) == 0) {
        if (std::FILE *f = file_open_read(path, nullptr)) {
            size_t got = std::fread(text, 1, sizeof text - 1, f);
            (void)got;
            std::fclose(f);
        }
    }

    bool pass = c1 == 2 && c2 == 0 && c3 == 1 && std::strstr(text, "Best 001540") && std::strstr(text, "SONIC 3");
    std::printf("hall of fame test: %s (%d %d %d)\n", pass ? "PASS" : "FAIL", c1, c2, c3);
    std::fflush(stdout);
    return pass ? 0 : 1;
}
