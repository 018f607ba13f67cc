/*
 * Builds ZIP archives in memory, byte by byte, using zlib for compression and checksums. The build
 * function first writes each entry's local header, name and data, then a central directory that
 * repeats those facts, then the end record. Offsets noted along the way are returned with the
 * bytes, so a caller can find a given header and overwrite its fields in place with the put
 * functions.
 */
#include "support/zip_writer.h"

#include <zlib.h>

namespace testzip {

namespace {

void add16(std::vector<uint8_t> &b, uint16_t v)
{
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}

void add32(std::vector<uint8_t> &b, uint32_t v)
{
    // Low half first keeps the whole value little-endian: 0x04034b50 comes out as 50 4B 03 04.
    add16(b, (uint16_t)v);
    add16(b, (uint16_t)(v >> 16));
}

} // namespace

// Overwrites without growing the vector, so at + 1 must already be a valid index.
void put16(std::vector<uint8_t> &b, size_t at, uint16_t v)
{
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    put16(b, at, (uint16_t)v);
    put16(b, at + 2, (uint16_t)(v >> 16));
}

std::vector<uint8_t> deflate_raw(const std::vector<uint8_t> &data, int level, int strategy, int window_bits,
                                 int mem_level)
{
    z_stream z{};
    // Negative window bits make zlib emit a bare deflate stream without its header and checksum,
    // which is the form ZIP method 8 holds.
    deflateInit2(&z, level, Z_DEFLATED, -window_bits, mem_level, strategy);
    std::vector<uint8_t> out(deflateBound(&z, data.size()) + 64);
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = (uInt)data.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

archive build(const std::vector<entry> &entries, const std::string &comment)
{
    archive a;
    std::vector<uint8_t> &b = a.bytes;
    struct info {
        uint32_t crc, csize, usize;
    };
    std::vector<info> infos;
    for (const entry &e : entries) {
        // Any method other than 8 keeps the data as given, while the headers still carry that
        // method number.
        std::vector<uint8_t> packed = e.method == 8 ? deflate_raw(e.data, e.level) : e.data;
        uint32_t crc = (uint32_t)crc32(0, e.data.data(), (uInt)e.data.size());
        infos.push_back({crc, (uint32_t)packed.size(), (uint32_t)e.data.size()});
        // Taken before the signature is appended, so it points at the header itself. A first entry
        // with a one-byte name and 5 stored bytes puts the second header at 30 + 1 + 5 = 36.
        a.local_offsets.push_back(b.size());
        add32(b, 0x04034b50);
        add16(b, 20);
        add16(b, 0);
        add16(b, (uint16_t)e.method);
        add16(b, 0);
        add16(b, 0);
        add32(b, crc);
        add32(b, (uint32_t)packed.size());
        add32(b, (uint32_t)e.data.size());
        add16(b, (uint16_t)e.name.size());
        add16(b, 0);
        b.insert(b.end(), e.name.begin(), e.name.end());
        b.insert(b.end(), packed.begin(), packed.end());
    }
    size_t dir = b.size();
    for (size_t i = 0; i < entries.size(); i++) {
        const entry &e = entries[i];
        a.central_offsets.push_back(b.size());
        add32(b, 0x02014b50);
        add16(b, 20);
        add16(b, 20);
        add16(b, 0);
        add16(b, (uint16_t)e.method);
        add16(b, 0);
        add16(b, 0);
        add32(b, infos[i].crc);
        add32(b, infos[i].csize);
        add32(b, infos[i].usize);
        add16(b, (uint16_t)e.name.size());
        add16(b, 0);
        add16(b, 0);
        add16(b, 0);
        add16(b, 0);
        add32(b, 0);
        add32(b, (uint32_t)a.local_offsets[i]);
        b.insert(b.end(), e.name.begin(), e.name.end());
    }
    // Must be measured before the end record is appended, since the size covers the central
    // entries alone.
    size_t dir_size = b.size() - dir;
    a.end_offset = b.size();
    add32(b, 0x06054b50);
    add16(b, 0);
    add16(b, 0);
    add16(b, (uint16_t)entries.size());
    add16(b, (uint16_t)entries.size());
    add32(b, (uint32_t)dir_size);
    add32(b, (uint32_t)dir);
    add16(b, (uint16_t)comment.size());
    b.insert(b.end(), comment.begin(), comment.end());
    return a;
}

} // namespace testzip
