// A small zip writer for tests: stored or deflated entries (deflated with zlib), plus the
// offsets of every header so that a test can patch the archive to make it damaged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testzip {

struct entry {
    std::string name;
    std::vector<uint8_t> data;
    int method = 0; // 0 stored, 8 deflated
    int level = 6; // zlib level for deflated entries
};

struct archive {
    std::vector<uint8_t> bytes;
    std::vector<size_t> local_offsets; // local file header of each entry
    std::vector<size_t> central_offsets; // central directory header of each entry
    size_t end_offset = 0; // end-of-central-directory record
};

archive build(const std::vector<entry> &entries, const std::string &comment = std::string());

// Raw DEFLATE (no zlib header) of data with the given zlib level, window bits and strategy.
std::vector<uint8_t> deflate_raw(const std::vector<uint8_t> &data, int level = 6, int strategy = 0,
                                 int window_bits = 15, int mem_level = 8);

void put16(std::vector<uint8_t> &b, size_t at, uint16_t v);
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v);

} // namespace testzip
