// DEFLATE throughput: the product's bit-by-bit decoder beside zlib's inflate, on the same
// streams in the same run. Both report bytes per second of decoded output.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <zlib.h>

#include "core/inflate.h"
#include "support/zip_writer.h"

namespace {

using bytes = std::vector<uint8_t>;

// About 4 MB shaped like cartridge images: code-like text, tables, runs of fill and noise.
const bytes &mixed_data()
{
    static bytes data;
    if (!data.empty())
        return data;
    static const char *words[] = {"mov ", "r0, ", "#0x1F", "call ", "sprite_", "table", "\n", "jmp ", "score ",
                                  "level ", "bank ", "; ", "0x4000 ", "loop: ", "ret\n"};
    std::mt19937 rng(42);
    while (data.size() < (4u << 20)) {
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
            for (int i = 0; i < 512; i++) data.push_back((uint8_t)(i * 3 + (rng() % 4)));
            break;
        default:
            for (int i = 0; i < 300; i++) data.push_back((uint8_t)rng());
        }
    }
    data.resize(4u << 20);
    return data;
}

const bytes &stream(int level)
{
    static bytes streams[10];
    if (streams[level].empty())
        streams[level] = testzip::deflate_raw(mixed_data(), level);
    return streams[level];
}

void pondrel_inflate(benchmark::State &state)
{
    const bytes &z = stream((int)state.range(0));
    bytes out(mixed_data().size());
    for (auto _ : state) {
        size_t got = 0;
        int r = inflate_raw(z.data(), z.size(), out.data(), out.size(), &got);
        if (r != 0 || got != out.size()) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    if (out != mixed_data())
        state.SkipWithError("output differs");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)out.size());
}

void zlib_inflate(benchmark::State &state)
{
    const bytes &z = stream((int)state.range(0));
    bytes out(mixed_data().size());
    for (auto _ : state) {
        z_stream zs{};
        inflateInit2(&zs, -15);
        zs.next_in = const_cast<Bytef *>(z.data());
        zs.avail_in = (uInt)z.size();
        zs.next_out = out.data();
        zs.avail_out = (uInt)out.size();
        int r = inflate(&zs, Z_FINISH);
        inflateEnd(&zs);
        if (r != Z_STREAM_END) {
            state.SkipWithError("zlib failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)out.size());
}

} // namespace

// Level 0 is all stored blocks, 1 and 6 the usual, 9 the densest.
BENCHMARK(pondrel_inflate)->Arg(0)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(zlib_inflate)->Arg(0)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
