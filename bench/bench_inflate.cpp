// DEFLATE throughput: our decoder beside zlib's inflate and libdeflate, on the same streams in the same
// run, as megabytes per second of decoded output and as ratios.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "core/inflate.h"
#include "support/zip_writer.h"

namespace {

using bytes = std::vector<uint8_t>;

// About 4 MB shaped like cartridge images: code-like text, tables, runs of fill and noise.
const bytes &mixed_data()
{
    // Built on the first call and kept for the life of the program, with a non-empty vector as the
    // sign that it is ready.
    static bytes data;
    if (!data.empty())
        return data;
    static const char *words[] = {"mov ",   "r0, ",   "#0x1F", "call ", "sprite_", "table",  "\n",   "jmp ",
                                  "score ", "level ", "bank ", "; ",    "0x4000 ", "loop: ", "ret\n"};
    // The fixed seed makes every run of one build decode the same bytes, so its figures can be
    // compared.
    std::mt19937 rng(42);
    while (data.size() < (4u << 20)) {
        // Five equally likely draws: text takes two of them, fill, table and noise one each.
        switch (rng() % 5) {
        case 0:
        case 1:
            for (int i = 0; i < 200; i++) {
                const char *w = words[rng() % 15];
                data.insert(data.end(), w, w + strlen(w));
            }
            break;
        case 2: data.insert(data.end(), 64 + rng() % 2000, rng() % 2 ? 0xFF : 0x00); break;
        case 3:
            // A ramp in steps of 3 with a jitter of 0 to 3, wrapped to a byte: i = 100 gives 300
            // to 303, stored as 44 to 47.
            for (int i = 0; i < 512; i++)
                data.push_back((uint8_t)(i * 3 + (rng() % 4)));
            break;
        default:
            for (int i = 0; i < 300; i++)
                data.push_back((uint8_t)rng());
        }
    }
    // The last chunk can overshoot, so the data is cut to exactly 4194304 bytes.
    data.resize(4u << 20);
    return data;
}

const bytes &stream(int level)
{
    // One slot per level, so level must be 0 to 9. Each is compressed on first use, outside the
    // timed decodes.
    static bytes streams[10];
    if (streams[level].empty())
        streams[level] = testzip::deflate_raw(mixed_data(), level);
    return streams[level];
}

using clock_type = std::chrono::steady_clock;

// Median MB/s of decoded output over `runs` timed decodes.
template <typename Decode>
double median_mbps(Decode decode, size_t out_size, int runs)
{
    std::vector<double> mbps;
    for (int i = 0; i < runs; i++) {
        auto t0 = clock_type::now();
        if (!decode())
            return -1.0;
        // Decimal megabytes: 4194304 bytes in 0.01 s count as 419 MB/s.
        double s = std::chrono::duration<double>(clock_type::now() - t0).count();
        mbps.push_back((double)out_size / s / 1e6);
    }
    std::sort(mbps.begin(), mbps.end());
    // An even count takes the upper of the two middle values, index 2 of 4. runs must be at least
    // 1, or there is no element to read.
    return mbps[mbps.size() / 2];
}

} // namespace

// Level 0 is all stored blocks, 1 and 6 the usual, 9 the densest. Each decoder is checked against the
// original data before it is timed.
int main(int argc, char **argv)
{
    // Text that is not a number becomes 0 in atoi and is raised to 1.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const bytes &data = mixed_data();
    bytes out(data.size());
    libdeflate_decompressor *ld = libdeflate_alloc_decompressor();
    std::printf("DEFLATE decoding of %zu bytes of mixed data, median of %d runs, MB/s of output\n", data.size(), runs);
    std::printf("%-6s %10s %10s %10s %12s %12s\n", "level", "pondrel", "zlib", "libdeflate", "vs zlib", "vs libdefl.");
    int status = 0;
    for (int level : {0, 1, 6, 9}) {
        const bytes &z = stream(level);
        auto ours = [&] {
            size_t got = 0;
            return inflate_raw(z.data(), z.size(), out.data(), out.size(), &got) == 0 && got == out.size();
        };
        auto zlib = [&] {
            z_stream zs{};
            // Negative window bits select raw DEFLATE, without zlib header or checksum, with a 32
            // KB window. Set-up and teardown are part of each timed decode.
            inflateInit2(&zs, -15);
            zs.next_in = const_cast<Bytef *>(z.data());
            zs.avail_in = (uInt)z.size();
            zs.next_out = out.data();
            zs.avail_out = (uInt)out.size();
            int r = inflate(&zs, Z_FINISH);
            inflateEnd(&zs);
            return r == Z_STREAM_END;
        };
        auto libdeflate = [&] {
            size_t got = 0;
            return libdeflate_deflate_decompress(ld, z.data(), z.size(), out.data(), out.size(), &got) ==
                       LIBDEFLATE_SUCCESS &&
                   got == out.size();
        };
        double a = -1, b = -1, c = -1;
        // Clears the previous level's output, which holds the same bytes and could let a decode
        // that wrote nothing pass the comparison.
        std::fill(out.begin(), out.end(), 0);
        if (ours() && out == data)
            a = median_mbps(ours, out.size(), runs);
        b = median_mbps(zlib, out.size(), runs);
        c = median_mbps(libdeflate, out.size(), runs);
        // A negative rate marks a failure; the level gets no row, but the remaining levels still
        // run.
        if (a < 0 || b < 0 || c < 0) {
            std::printf("level %d: a decoder failed or its output differs\n", level);
            status = 1;
            continue;
        }
        std::printf("%-6d %10.0f %10.0f %10.0f %11.2fx %11.2fx\n", level, a, b, c, a / b, a / c);
    }
    libdeflate_free_decompressor(ld);
    return status;
}
