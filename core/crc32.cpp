/*
 * Checksums a buffer one byte at a time through a shared table filled on first need.
 */
#include "core/crc32.h"

namespace {

struct crc32_tables {
    uint32_t table[256];
    bool built;
};

crc32_tables crc32_state;

void crc32_build_table()
{
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        // Eight single-bit steps, low bit first, folded into one entry.
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc32_state.table[n] = c;
    }
    crc32_state.built = true;
}

} // namespace

uint32_t crc32_compute(const uint8_t *data, size_t len)
{
    // Same result as the full path, 0xFFFFFFFF ^ 0xFFFFFFFF = 0, but data is never read.
    if (len == 0)
        return 0;
    if (!crc32_state.built)
        crc32_build_table();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < len; i++)
        c = crc32_state.table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}
