// Reader for zip archives held in memory: one stored or deflated entry at a time. No encryption,
// no multi-part archives, no 64-bit extensions.
#pragma once

#include <cstddef>
#include <cstdint>

// 1 when the buffer is at least 22 bytes long and starts with a local file header signature.
int zip_has_signature(const uint8_t *data, size_t size);

// Takes one entry out of an archive.
// Name mode (want_name given): the entry whose base name (after the last / or \) equals want_name
// ignoring case; the largest such entry wins. Extension mode (want_name null): the largest entry
// whose base name ends in one of the comma-separated extensions of ext_list (ignoring case), or
// the largest entry of all when none does or no list is given.
// On success returns 0 and a malloc'd buffer (at least 1 byte, owned by the caller) with its size,
// and copies the entry's base name into name_buf when name_buf_size is not 0. On failure returns
// -1 with one line in msg. The archive bytes are never changed.
int zip_extract(const uint8_t *zip, size_t zip_size, const char *want_name, const char *ext_list, uint8_t **out_data,
                size_t *out_size, char *name_buf, size_t name_buf_size, char *msg, size_t msg_size);

// Entries above this uncompressed size are refused; cartridges and firmware are far smaller.
constexpr uint32_t zip_max_entry_size = 64u * 1024u * 1024u;
