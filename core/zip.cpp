/*
 * Finds one entry in a zip archive held in memory and returns its contents in a new buffer.
 * zip_extract works from the back: it locates the end record, walks the central directory that
 * record points to while keeping the best-ranked entry, then follows that entry's offset to its
 * local header and data. The data is inflated or copied and its CRC-32 compared before the
 * caller's output pointers are set. get16 and get32 check no bounds, so the size tests must stay
 * ahead of the reads they cover.
 */
#include "core/zip.h"
#include "core/message.h"

#include "core/crc32.h"
#include "core/inflate.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Values as get32 returns them: the low byte comes first in the archive, so 0x04034b50 is stored
// as 'P', 'K', 3, 4.
constexpr uint32_t sig_local = 0x04034b50u;
constexpr uint32_t sig_central = 0x02014b50u;
constexpr uint32_t sig_end = 0x06054b50u;
// Fixed parts only; names, extra fields and comments follow them, with their lengths held in the
// records.
constexpr size_t end_record_size = 22;
constexpr size_t central_header_size = 46;
constexpr size_t local_header_size = 30;
// The end record may be followed by a comment of up to 65,535 bytes.
constexpr size_t end_search_span = end_record_size + 65535;

uint16_t get16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}
uint32_t get32(const uint8_t *p)
{
    // The casts come before the shifts because a byte promotes to int, where 0x80 shifted left by
    // 24 does not fit.
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Takes lengths because names inside the archive have no terminator.
bool same_name(const char *a, size_t alen, const char *b, size_t blen)
{
    if (alen != blen)
        return false;
    for (size_t i = 0; i < alen; i++)
        if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i]))
            return false;
    return true;
}

// 1 when name ends in one of the comma-separated extensions (ignoring case).
int extension_score(const char *name, size_t len, const char *list)
{
    // Without a list all entries score 0, so size alone decides.
    if (!list)
        return 0;
    const char *p = list;
    while (*p) {
        const char *end = strchr(p, ',');
        size_t elen = end ? (size_t)(end - p) : strlen(p);
        // An empty piece, as in "a,,b", would match any name, so it is skipped. For "demo.BIN" and
        // ".bin" the comparison starts at offset 8 - 4 = 4.
        if (elen > 0 && elen <= len && same_name(name + len - elen, elen, p, elen))
            return 1;
        if (!end)
            break;
        p = end + 1;
    }
    return 0;
}

} // namespace

int zip_has_signature(const uint8_t *data, size_t size)
{
    // An archive without entries starts with its end record instead, so it gives 0 here.
    return size >= end_record_size && get32(data) == sig_local;
}

// Only the winning entry has its flags, local header and data examined; if it fails, no runner-up
// is tried. name_buf may already be filled by then.
int zip_extract(const uint8_t *zip, size_t zip_size, const char *want_name, const char *ext_list, uint8_t **out_data,
                size_t *out_size, char *name_buf, size_t name_buf_size, char *msg, size_t msg_size)
{
    if (zip_size < end_record_size) {
        message_write(msg, msg_size, "Not a zip archive");
        return -1;
    }

    // Search backward: the first end record from the end of the file is the real one.
    size_t lowest = zip_size > end_search_span ? zip_size - end_search_span : 0;
    size_t end_pos = 0;
    bool found = false;
    // pos is unsigned, so a condition pos >= lowest would hold forever when lowest is 0; the loop
    // leaves after testing lowest instead. Starting 22 bytes before the end keeps the fixed fields
    // of a found record inside the buffer.
    for (size_t pos = zip_size - end_record_size;; pos--) {
        if (get32(zip + pos) == sig_end) {
            end_pos = pos;
            found = true;
            break;
        }
        if (pos == lowest)
            break;
    }
    if (!found) {
        message_write(msg, msg_size, "Zip archive is damaged (no directory)");
        return -1;
    }

    unsigned total = get16(zip + end_pos + 10);
    size_t dir_pos = get32(zip + end_pos + 16);
    if (dir_pos >= zip_size) {
        message_write(msg, msg_size, "Zip archive is damaged");
        return -1;
    }

    bool name_mode = want_name != nullptr;
    size_t want_len = name_mode ? strlen(want_name) : 0;

    // The chosen entry, by the offset of its central directory header.
    bool chosen = false;
    size_t best_hdr = 0, best_base = 0, best_base_len = 0;
    uint32_t best_size = 0;
    int best_score = -1;

    size_t pos = dir_pos;
    for (unsigned i = 0; i < total; i++) {
        // The first test must come first: pos can lie past the end after a step, and the
        // subtraction would then wrap around.
        if (pos > zip_size || zip_size - pos < central_header_size || get32(zip + pos) != sig_central) {
            message_write(msg, msg_size, "Zip directory is damaged");
            return -1;
        }
        const uint8_t *h = zip + pos;
        size_t name_len = get16(h + 28);
        // Not checked here; the test at the top of the next round does it, so the last entry's
        // extra field and comment may run past the end.
        size_t next = pos + central_header_size + name_len + get16(h + 30) + get16(h + 32);
        size_t name_pos = pos + central_header_size;
        if (name_len > zip_size - name_pos)
            break; // a name cut off by the end of the file ends the walk; earlier entries count

        const char *name = (const char *)(zip + name_pos);
        size_t base = 0;
        for (size_t k = 0; k < name_len; k++)
            if (name[k] == '/' || name[k] == '\\')
                base = k + 1;
        // A folder entry such as "docs/" leaves a length of 0 and is passed over.
        size_t base_len = name_len - base;
        uint32_t usize = get32(h + 24);

        if (base_len > 0) {
            bool better = false;
            if (name_mode) {
                if (same_name(name + base, base_len, want_name, want_len))
                    better = !chosen || usize > best_size;
            } else {
                int score = extension_score(name + base, base_len, ext_list);
                // A matching extension outranks size: with ".bin", a 10-byte a.bin (score 1) beats
                // a 5,000-byte b.txt (score 0). Sizes are compared strictly, so the earlier of two
                // equal entries stays.
                better = !chosen || score > best_score || (score == best_score && usize > best_size);
                if (better)
                    best_score = score;
            }
            if (better) {
                chosen = true;
                best_hdr = pos;
                best_base = name_pos + base;
                best_base_len = base_len;
                best_size = usize;
            }
        }
        pos = next;
    }

    if (!chosen) {
        if (name_mode)
            message_write(msg, msg_size, "%s not found in zip", want_name);
        else
            message_write(msg, msg_size, "Zip archive is empty");
        return -1;
    }

    if (name_buf && name_buf_size > 0) {
        size_t n = best_base_len < name_buf_size - 1 ? best_base_len : name_buf_size - 1;
        memcpy(name_buf, zip + best_base, n);
        name_buf[n] = '\0';
    }

    const uint8_t *h = zip + best_hdr;
    unsigned flags = get16(h + 8);
    unsigned method = get16(h + 10);
    // CRC and sizes come from the central header, because a local header may hold zeros when they
    // are stored after the data.
    uint32_t crc = get32(h + 16);
    uint32_t csize = get32(h + 20);
    uint32_t usize = get32(h + 24);
    size_t local = get32(h + 42);

    if (flags & 1) {
        message_write(msg, msg_size, "Encrypted zip entries are not supported");
        return -1;
    }
    if (local > zip_size || zip_size - local < local_header_size || get32(zip + local) != sig_local) {
        message_write(msg, msg_size, "Zip entry is damaged");
        return -1;
    }
    // Only the local header's name and extra lengths are used: they say where the data starts.
    uint64_t data_pos = (uint64_t)local + local_header_size + get16(zip + local + 26) + get16(zip + local + 28);
    if (data_pos > zip_size || csize > zip_size - data_pos) {
        message_write(msg, msg_size, "Zip entry is truncated");
        return -1;
    }
    if (usize > zip_max_entry_size) {
        message_write(msg, msg_size, "Zip entry too large");
        return -1;
    }
    // malloc(0) may return null, which would look like a lack of memory for an empty entry.
    uint8_t *buf = (uint8_t *)malloc(usize > 0 ? usize : 1);
    if (!buf) {
        message_write(msg, msg_size, "Out of memory");
        return -1;
    }

    const uint8_t *data = zip + data_pos;
    if (method == 8) {
        size_t got = 0;
        if (inflate_raw(data, csize, buf, usize, &got) != 0 || got != usize) {
            free(buf);
            message_write(msg, msg_size, "Could not decompress zip entry");
            return -1;
        }
    } else if (method == 0) {
        // The copy reads usize bytes, but only csize was checked against the archive's end, so the
        // two must agree.
        if (csize != usize) {
            free(buf);
            message_write(msg, msg_size, "Zip entry is damaged");
            return -1;
        }
        if (usize > 0)
            memcpy(buf, data, usize);
    } else {
        free(buf);
        message_write(msg, msg_size, "Unsupported zip compression method %u (use deflate or store)", method);
        return -1;
    }

    if (crc32_compute(buf, usize) != crc) {
        free(buf);
        message_write(msg, msg_size, "Zip entry failed its CRC check");
        return -1;
    }
    *out_data = buf;
    *out_size = usize;
    return 0;
}
