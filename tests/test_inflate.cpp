// DEFLATE decoder: zlib-made streams of every level and strategy, hand-made streams for the
// rules zlib never exercises, and truncated or corrupt input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "core/inflate.h"
#include "support/zip_writer.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    bytes b(n);
    for (auto &c : b)
        c = (uint8_t)rng();
    return b;
}

bytes text_bytes(size_t n, uint32_t seed)
{
    static const char *words[] = {"the ",    "console ", "cartridge ", "firmware ", "banked ",     "window ",
                                  "of ",     "LCD ",     "timer ",     "and ",      "sound\n",     "handheld ",
                                  "stylus ", "0x1F ",    "serial ",    "port, ",    "high score ", "phone book. "};
    std::mt19937 rng(seed);
    bytes b;
    while (b.size() < n) {
        const char *w = words[rng() % (sizeof words / sizeof words[0])];
        b.insert(b.end(), w, w + strlen(w));
    }
    b.resize(n);
    return b;
}

// Long runs, short repeats and noise mixed, so every match length and distance range turns up.
bytes mixed_bytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    bytes b;
    while (b.size() < n) {
        switch (rng() % 4) {
        case 0: b.insert(b.end(), 1 + rng() % 400, (uint8_t)rng()); break;
        case 1: {
            bytes t = text_bytes(1 + rng() % 2000, rng());
            b.insert(b.end(), t.begin(), t.end());
            break;
        }
        case 2: {
            bytes r = random_bytes(1 + rng() % 300, rng());
            b.insert(b.end(), r.begin(), r.end());
            break;
        }
        default:
            if (b.size() > 40000) {
                size_t from = b.size() - 1 - rng() % 32000;
                size_t len = 3 + rng() % 300;
                for (size_t i = 0; i < len; i++)
                    b.push_back(b[from + i]);
            }
        }
    }
    b.resize(n);
    return b;
}

int inflate_vec(const bytes &in, size_t cap, bytes &out, size_t &got)
{
    out.assign(cap > 0 ? cap : 1, 0xAA);
    got = 12345;
    return inflate_raw(in.data(), in.size(), out.data(), cap, &got);
}

// zlib's raw inflate into a buffer of `cap` bytes: true when the stream ends properly within it.
bool zlib_inflate(const bytes &in, size_t cap, bytes &out)
{
    out.assign(cap > 0 ? cap : 1, 0);
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK)
        return false;
    zs.next_in = const_cast<Bytef *>(in.data());
    zs.avail_in = (uInt)in.size();
    zs.next_out = out.data();
    zs.avail_out = (uInt)cap;
    int r = inflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return r == Z_STREAM_END;
}

// Writes DEFLATE bit fields: plain values least significant bit first, Huffman codes most
// significant bit first.
struct bit_writer {
    bytes out;
    uint32_t acc = 0;
    int n = 0;
    void put(uint32_t v, int bits)
    {
        for (int i = 0; i < bits; i++) {
            acc |= ((v >> i) & 1u) << n;
            if (++n == 8) {
                out.push_back((uint8_t)acc);
                acc = 0;
                n = 0;
            }
        }
    }
    void code(uint32_t c, int len)
    {
        for (int i = len - 1; i >= 0; i--)
            put((c >> i) & 1u, 1);
    }
    void align()
    {
        if (n)
            put(0, 8 - n);
    }
    bytes done()
    {
        align();
        return out;
    }
};

// The fixed code's literal/length codes.
void fixed_sym(bit_writer &w, int sym)
{
    if (sym < 144)
        w.code(0x30 + sym, 8);
    else if (sym < 256)
        w.code(0x190 + sym - 144, 9);
    else if (sym < 280)
        w.code(sym - 256, 7);
    else
        w.code(0xC0 + sym - 280, 8);
}

// Canonical codes from code lengths, as the format assigns them.
std::vector<uint32_t> canonical(const std::vector<int> &lengths)
{
    int count[16] = {0};
    for (int l : lengths)
        count[l]++;
    count[0] = 0;
    uint32_t next[16] = {0}, code = 0;
    for (int len = 1; len < 16; len++) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); s++)
        if (lengths[s])
            codes[s] = next[lengths[s]]++;
    return codes;
}

enum : uint32_t { BLOCK_STORED = 0, BLOCK_FIXED = 1, BLOCK_DYNAMIC = 2 };

// A block header: BFINAL, then BTYPE.
void block_header(bit_writer &w, bool final, uint32_t type)
{
    w.put(final, 1);
    w.put(type, 2);
}

// The start of a dynamic block: its header, then HLIT, HDIST and HCLEN as stored (code
// counts minus 257, 1 and 4).
void dynamic_counts(bit_writer &w, bool final, uint32_t hlit, uint32_t hdist, uint32_t hclen)
{
    block_header(w, final, BLOCK_DYNAMIC);
    w.put(hlit, 5);
    w.put(hdist, 5);
    w.put(hclen, 4);
}

// A dynamic block header whose code-length code gives symbols 0-15 four bits each, so every
// length is written literally. Returns the canonical codes of both tables.
void dynamic_header(bit_writer &w, bool final, const std::vector<int> &lit, const std::vector<int> &dist)
{
    dynamic_counts(w, final, (uint32_t)lit.size() - 257, (uint32_t)dist.size() - 1, 19 - 4);
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int i = 0; i < 19; i++)
        w.put(order[i] < 16 ? 4 : 0, 3);
    for (int l : lit)
        w.code((uint32_t)l, 4);
    for (int l : dist)
        w.code((uint32_t)l, 4);
}

TEST(Inflate, MatchesZlibForEveryLevelAndStrategy)
{
    struct source {
        const char *name;
        bytes data;
    };
    std::vector<source> sources = {
        {"empty", {}},
        {"one byte", {0x42}},
        {"random", random_bytes(70000, 1)},
        {"text", text_bytes(150000, 2)},
        {"mixed", mixed_bytes(200000, 3)},
        {"zeros", bytes(100000, 0)},
    };
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (const source &src : sources) {
        for (int level = 0; level <= 9; level++) {
            for (int strategy : strategies) {
                bytes z = testzip::deflate_raw(src.data, level, strategy);
                bytes out;
                size_t got;
                ASSERT_EQ(inflate_vec(z, src.data.size(), out, got), 0)
                    << src.name << " level " << level << " strategy " << strategy;
                ASSERT_EQ(got, src.data.size());
                ASSERT_TRUE(std::equal(src.data.begin(), src.data.end(), out.begin())) << src.name;
            }
        }
    }
}

TEST(Inflate, SmallWindowsAndMemoryLevels)
{
    bytes data = mixed_bytes(120000, 7);
    for (int wbits = 9; wbits <= 15; wbits += 3) {
        for (int mem = 1; mem <= 9; mem += 4) {
            bytes z = testzip::deflate_raw(data, 9, Z_DEFAULT_STRATEGY, wbits, mem);
            bytes out;
            size_t got;
            ASSERT_EQ(inflate_vec(z, data.size(), out, got), 0) << wbits << " " << mem;
            ASSERT_EQ(got, data.size());
            ASSERT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
        }
    }
}

TEST(Inflate, OutputCapacityIsAHardLimit)
{
    bytes data = text_bytes(5000, 4);
    for (int level : {0, 1, 9}) {
        bytes z = testzip::deflate_raw(data, level);
        bytes out;
        size_t got;
        EXPECT_EQ(inflate_vec(z, data.size() - 1, out, got), INFLATE_NO_ROOM) << level;
        EXPECT_EQ(got, 12345u) << "output length written on failure";
        // More room than needed is fine: the stream says where it ends.
        EXPECT_EQ(inflate_vec(z, data.size() + 100, out, got), 0);
        EXPECT_EQ(got, data.size());
    }
}

TEST(Inflate, StoredBlocks)
{
    bytes out;
    size_t got;
    // One final stored block of length 0.
    EXPECT_EQ(inflate_vec({0x01, 0x00, 0x00, 0xFF, 0xFF}, 0, out, got), 0);
    EXPECT_EQ(got, 0u);
    // NLEN not the complement of LEN.
    EXPECT_EQ(inflate_vec({0x01, 0x03, 0x00, 0xFC, 0xFE, 'a', 'b', 'c'}, 10, out, got), INFLATE_BAD_STREAM);
    // Header cut short.
    EXPECT_EQ(inflate_vec({0x01, 0x03, 0x00, 0xFC}, 10, out, got), INFLATE_BAD_STREAM);
    // Longer than the input left, and longer than the output.
    EXPECT_EQ(inflate_vec({0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b'}, 10, out, got), INFLATE_NO_ROOM);
    EXPECT_EQ(inflate_vec({0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, 2, out, got), INFLATE_NO_ROOM);
    // Two blocks: the bits after the first block's header are skipped to the byte boundary.
    bit_writer w;
    block_header(w, false, BLOCK_FIXED);
    fixed_sym(w, 'x');
    fixed_sym(w, 256);
    block_header(w, true, BLOCK_STORED);
    w.align();
    w.put(2, 16);
    w.put(0xFFFD, 16);
    w.put('y', 8);
    w.put('z', 8);
    EXPECT_EQ(inflate_vec(w.done(), 3, out, got), 0);
    ASSERT_EQ(got, 3u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 3), "xyz");
}

TEST(Inflate, FixedBlockRules)
{
    bytes out;
    size_t got;
    { // Ten literals into nine bytes of room.
        bit_writer w;
        block_header(w, true, BLOCK_FIXED);
        for (int i = 0; i < 10; i++)
            fixed_sym(w, '0' + i);
        fixed_sym(w, 256);
        bytes s = w.done();
        EXPECT_EQ(inflate_vec(s, 9, out, got), INFLATE_NO_ROOM);
        EXPECT_EQ(got, 12345u);
        EXPECT_EQ(inflate_vec(s, 10, out, got), 0);
        EXPECT_EQ(got, 10u);
    }
    { // Distance 1, length 258 after one literal: an overlapping copy repeats the byte.
        bit_writer w;
        block_header(w, true, BLOCK_FIXED);
        fixed_sym(w, 'q');
        fixed_sym(w, 285);
        w.code(0, 5);
        fixed_sym(w, 256);
        EXPECT_EQ(inflate_vec(w.done(), 259, out, got), 0);
        ASSERT_EQ(got, 259u);
        EXPECT_EQ(std::count(out.begin(), out.begin() + 259, 'q'), 259);
    }
    { // Distance 5 after 4 bytes.
        bit_writer w;
        block_header(w, true, BLOCK_FIXED);
        for (int i = 0; i < 4; i++)
            fixed_sym(w, 'a');
        fixed_sym(w, 257);
        w.code(4, 5); // distance symbol 4: 5 or 6, one extra bit
        w.put(0, 1);
        fixed_sym(w, 256);
        EXPECT_EQ(inflate_vec(w.done(), 100, out, got), INFLATE_TOO_FAR);
    }
    { // A match that would overflow the output by one byte.
        bit_writer w;
        block_header(w, true, BLOCK_FIXED);
        fixed_sym(w, 'a');
        fixed_sym(w, 258); // length 4
        w.code(0, 5);
        fixed_sym(w, 256);
        bytes s = w.done();
        EXPECT_EQ(inflate_vec(s, 4, out, got), INFLATE_NO_ROOM);
        EXPECT_EQ(inflate_vec(s, 5, out, got), 0);
    }
    // Literal/length symbols 286 and 287 and distance symbols 30 and 31 exist in the fixed code
    // but mean nothing.
    for (int sym : {286, 287}) {
        bit_writer w;
        block_header(w, true, BLOCK_FIXED);
        fixed_sym(w, 'a');
        fixed_sym(w, sym);
        w.code(0, 5);
        fixed_sym(w, 256);
        EXPECT_EQ(inflate_vec(w.done(), 100, out, got), INFLATE_BAD_SYMBOL) << sym;
    }
    for (int dsym : {30, 31}) {
        bit_writer w;
        block_header(w, true, BLOCK_FIXED);
        fixed_sym(w, 'a');
        fixed_sym(w, 257);
        w.code((uint32_t)dsym, 5);
        fixed_sym(w, 256);
        EXPECT_EQ(inflate_vec(w.done(), 100, out, got), INFLATE_BAD_SYMBOL) << dsym;
    }
    // Block type 3.
    EXPECT_EQ(inflate_vec({0x07, 0x00}, 10, out, got), INFLATE_BAD_STREAM);
    // No input at all: the block header is missing.
    EXPECT_EQ(inflate_vec({}, 10, out, got), INFLATE_BAD_STREAM);
}

// Literal/length code: 256 literals of 9 bits, end-of-block and length symbol 257 of 2 bits.
std::vector<int> small_lit_lengths()
{
    std::vector<int> lit(258, 9);
    lit[256] = 2;
    lit[257] = 2;
    return lit;
}

bytes dynamic_stream(const std::vector<int> &lit, const std::vector<int> &dist)
{
    bit_writer w;
    dynamic_header(w, true, lit, dist);
    std::vector<uint32_t> lc = canonical(lit), dc = canonical(dist);
    w.code(lc['A'], lit['A']);
    w.code(lc[257], lit[257]); // length 3
    w.code(dc[0], dist[0]); // distance 1
    w.code(lc[256], lit[256]);
    return w.done();
}

TEST(Inflate, DynamicBlockDistanceCodes)
{
    bytes out;
    size_t got;
    // One distance code of one bit: incomplete, but the single-code case is allowed.
    std::vector<int> one(1, 1);
    EXPECT_EQ(inflate_vec(dynamic_stream(small_lit_lengths(), one), 10, out, got), 0);
    ASSERT_EQ(got, 4u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "AAAA");
    // Two distance codes of two bits: incomplete with more than one code.
    std::vector<int> two = {2, 2};
    EXPECT_EQ(inflate_vec(dynamic_stream(small_lit_lengths(), two), 10, out, got), INFLATE_BAD_STREAM);
    // Three codes of one bit: over-subscribed.
    std::vector<int> three = {1, 1, 1};
    EXPECT_EQ(inflate_vec(dynamic_stream(small_lit_lengths(), three), 10, out, got), INFLATE_BAD_STREAM);
    // A lone code longer than one bit is as incomplete as any other: refused, as zlib refuses it.
    for (int len : {2, 7, 15}) {
        bytes z = dynamic_stream(small_lit_lengths(), {len});
        EXPECT_EQ(inflate_vec(z, 10, out, got), INFLATE_BAD_STREAM) << len;
        EXPECT_FALSE(zlib_inflate(z, 10, out)) << len;
    }
}

TEST(Inflate, DynamicBlockDescriptionErrors)
{
    bytes out;
    size_t got;
    { // No end-of-block code.
        std::vector<int> lit(258, 9);
        lit[256] = 0;
        lit[257] = 1;
        EXPECT_EQ(inflate_vec(dynamic_stream(lit, {1}), 10, out, got), INFLATE_BAD_STREAM);
    }
    { // HLIT of 30 (287 codes) and HDIST of 31 (32 codes) are refused.
        bit_writer w;
        dynamic_counts(w, true, 30, 0, 0);
        w.put(0, 32);
        EXPECT_EQ(inflate_vec(w.done(), 10, out, got), INFLATE_BAD_STREAM);
        bit_writer v;
        dynamic_counts(v, true, 0, 31, 0);
        v.put(0, 32);
        EXPECT_EQ(inflate_vec(v.done(), 10, out, got), INFLATE_BAD_STREAM);
    }
    { // Code-length code incomplete: only symbol 0 of four given (one code of 3 bits).
        bit_writer w;
        dynamic_counts(w, true, 0, 0, 0);
        w.put(0, 3);
        w.put(0, 3);
        w.put(0, 3);
        w.put(3, 3); // symbol 0 of the code-length code
        w.put(0, 32);
        EXPECT_EQ(inflate_vec(w.done(), 10, out, got), INFLATE_BAD_STREAM);
    }
    { // Repeat code 16 with no previous length.
        bit_writer w;
        dynamic_counts(w, true, 0, 0, 0); // four code-length lengths: 16, 17, 18, 0 -> two bits each
        for (int i = 0; i < 4; i++)
            w.put(2, 3);
        // canonical: 0 -> 00, 16 -> 01, 17 -> 10, 18 -> 11
        w.code(1, 2);
        w.put(0, 2);
        w.put(0, 32);
        EXPECT_EQ(inflate_vec(w.done(), 10, out, got), INFLATE_BAD_STREAM);
    }
    { // Zero run past the end of the lengths: 257 + 1 lengths, then 18 with 138 zeros twice... too many.
        bit_writer w;
        dynamic_counts(w, true, 0, 0, 0);
        for (int i = 0; i < 4; i++)
            w.put(2, 3);
        w.code(3, 2);
        w.put(127, 7); // 138 zeros
        w.code(3, 2);
        w.put(127, 7); // 276 in all, above 258
        w.put(0, 32);
        EXPECT_EQ(inflate_vec(w.done(), 10, out, got), INFLATE_BAD_STREAM);
    }
}

TEST(Inflate, TruncatedStreamsFail)
{
    bytes data = mixed_bytes(6000, 11);
    for (int level : {0, 1, 6, 9}) {
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
            bytes z = testzip::deflate_raw(data, level, strategy);
            for (size_t cut = 0; cut < z.size(); cut++) {
                bytes part(z.begin(), z.begin() + cut);
                bytes out;
                size_t got;
                int r = inflate_vec(part, data.size(), out, got);
                ASSERT_LT(r, 0) << "level " << level << " cut at " << cut;
                ASSERT_EQ(got, 12345u);
            }
        }
    }
}

TEST(Inflate, WhereTheInputEndsDecidesTheResult)
{
    // Fixed blocks laid out so that the field named ends the input exactly on a byte boundary:
    // the next field is then wholly missing. Literals of 9 bits (144-255) and 8 bits (0-143)
    // move that boundary.
    struct cut_case {
        const char *field;
        int nine_bit_literals, eight_bit_literals;
        int length_sym; // -1: none
        int dist_sym; // -1: none
        int result;
    } cases[] = {
        {"literal/length code", 5, 0, -1, -1, INFLATE_BAD_STREAM},
        {"length extra bits", 6, 0, 265, -1, INFLATE_BAD_SYMBOL},
        {"distance code", 6, 0, 257, -1, INFLATE_BAD_SYMBOL},
        {"distance extra bits", 1, 8, 257, 4, INFLATE_BAD_STREAM},
    };
    for (const cut_case &c : cases) {
        bit_writer w;
        block_header(w, true, BLOCK_FIXED);
        for (int i = 0; i < c.nine_bit_literals; i++)
            fixed_sym(w, 200);
        for (int i = 0; i < c.eight_bit_literals; i++)
            fixed_sym(w, 'a');
        if (c.length_sym >= 0)
            fixed_sym(w, c.length_sym);
        if (c.dist_sym >= 0)
            w.code((uint32_t)c.dist_sym, 5);
        ASSERT_EQ(w.n, 0) << c.field;
        size_t cut = w.out.size();
        // The rest of a whole stream, so only the cut makes it fail.
        if (c.length_sym == 265)
            w.put(0, 1);
        if (c.dist_sym < 0 && c.length_sym >= 0)
            w.code(0, 5);
        if (c.dist_sym >= 0)
            w.put(0, 1);
        fixed_sym(w, 256);
        bytes whole = w.done();
        bytes out;
        size_t got;
        ASSERT_EQ(inflate_vec(whole, 100, out, got), 0) << c.field;
        bytes part(whole.begin(), whole.begin() + cut);
        EXPECT_EQ(inflate_vec(part, 100, out, got), c.result) << c.field;
        EXPECT_EQ(got, 12345u) << c.field;
    }
}

TEST(Inflate, CorruptStreamsNeverOverrun)
{
    // Under the address sanitizer this shows every read stays in the input and every write in
    // the output; results of a flipped stream may be anything but a crash.
    bytes data = mixed_bytes(20000, 12);
    std::mt19937 rng(13);
    for (int level : {1, 6, 9}) {
        bytes z = testzip::deflate_raw(data, level);
        for (int round = 0; round < 300; round++) {
            bytes bad = z;
            int flips = 1 + (int)(rng() % 4);
            for (int f = 0; f < flips; f++)
                bad[rng() % bad.size()] ^= (uint8_t)(1u << (rng() % 8));
            size_t cap = data.size() - 50 + rng() % 100;
            std::vector<uint8_t> out(cap);
            size_t got = 0;
            int r = inflate_raw(bad.data(), bad.size(), out.data(), cap, &got);
            ASSERT_LE(r, 0);
            ASSERT_GE(r, -4);
            if (r == 0) {
                ASSERT_LE(got, cap);
            }
        }
    }
}

TEST(Inflate, DamagedStreamsAgreeWithZlib)
{
    // Validity and output: the fast path must decide nothing that the exact rules decide otherwise.
    bytes data = mixed_bytes(30000, 21);
    std::mt19937 rng(22);
    for (int level : {1, 6, 9}) {
        bytes z = testzip::deflate_raw(data, level);
        for (int round = 0; round < 400; round++) {
            bytes bad = z;
            int flips = 1 + (int)(rng() % 3);
            for (int f = 0; f < flips; f++)
                bad[rng() % bad.size()] ^= (uint8_t)(1u << (rng() % 8));
            if (round % 4 == 0)
                bad.resize(rng() % bad.size());
            const size_t cap = data.size() * 2;
            bytes ours, theirs;
            size_t got = 0;
            int r = inflate_vec(bad, cap, ours, got);
            bool zok = zlib_inflate(bad, cap, theirs);
            ASSERT_EQ(r == 0, zok) << "level " << level << " round " << round << " result " << r;
            if (r == 0) {
                ASSERT_EQ(got, theirs.size());
                ASSERT_TRUE(std::equal(theirs.begin(), theirs.end(), ours.begin()));
            }
        }
    }
}

TEST(Inflate, HuffmanBuildResults)
{
    huffman_table h;
    uint8_t complete[4] = {1, 2, 3, 3};
    EXPECT_EQ(huffman_build(&h, complete, 4), 0);
    EXPECT_EQ(h.count[1], 1);
    EXPECT_EQ(h.count[3], 2);
    EXPECT_EQ(h.symbol[0], 0);
    EXPECT_EQ(h.symbol[3], 3);
    uint8_t none[5] = {0, 0, 0, 0, 0};
    EXPECT_EQ(huffman_build(&h, none, 5), 0);
    uint8_t incomplete[2] = {0, 1};
    EXPECT_EQ(huffman_build(&h, incomplete, 2), 1 << 14); // half the code space left
    uint8_t over[3] = {1, 1, 1};
    EXPECT_LT(huffman_build(&h, over, 3), 0);
    // Symbols are ordered by length, then by value.
    uint8_t mixed[5] = {3, 2, 3, 0, 1};
    ASSERT_EQ(huffman_build(&h, mixed, 5), 0);
    EXPECT_EQ(h.symbol[0], 4);
    EXPECT_EQ(h.symbol[1], 1);
    EXPECT_EQ(h.symbol[2], 0);
    EXPECT_EQ(h.symbol[3], 2);
}

} // namespace
