#include "core/inflate.h"

#include <cstring>

namespace {

// Base values and extra bits of length symbols 257-285 and distance symbols 0-29.
const uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t dist_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which a dynamic block stores the code lengths of the code-length code.
const uint8_t clen_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The fixed codes are the same for every stream, so they are built once, on first need.
struct fixed_tables {
    huffman_table lencode;
    huffman_table distcode;
    bool built;
};
fixed_tables fixed;

void build_fixed_tables()
{
    uint8_t lengths[288];
    int sym = 0;
    for (; sym < 144; sym++)
        lengths[sym] = 8;
    for (; sym < 256; sym++)
        lengths[sym] = 9;
    for (; sym < 280; sym++)
        lengths[sym] = 7;
    for (; sym < 288; sym++)
        lengths[sym] = 8;
    huffman_build(&fixed.lencode, lengths, 288);
    for (sym = 0; sym < 30; sym++)
        lengths[sym] = 5;
    huffman_build(&fixed.distcode, lengths, 30);
    fixed.built = true;
}

// Takes need bits (0-16); past the end of the input the missing bits read as 0 and the
// exhausted flag is set, so callers check the flag where a truncated stream must be refused.
inline uint32_t get_bits(inflate_state *s, int need)
{
    uint32_t buf = s->bit_buf;
    while (s->bit_cnt < need) {
        if (s->in_pos < s->in_len)
            buf |= (uint32_t)s->in[s->in_pos++] << s->bit_cnt;
        else
            s->exhausted = 1;
        s->bit_cnt += 8;
    }
    s->bit_buf = buf >> need;
    s->bit_cnt -= need;
    return buf & ((1u << need) - 1u);
}

// Canonical decoding one bit at a time; -1 when no code of up to 15 bits matches.
int decode_symbol(inflate_state *s, const huffman_table *h)
{
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; len++) {
        code |= (int)get_bits(s, 1);
        int n = h->count[len];
        if (code - n < first)
            return h->symbol[index + (code - first)];
        index += n;
        first = (first + n) << 1;
        code <<= 1;
    }
    return -1;
}

int inflate_stored(inflate_state *s)
{
    // A stored block starts on a byte boundary: the rest of the current byte is padding.
    s->bit_buf = 0;
    s->bit_cnt = 0;
    if (s->in_len - s->in_pos < 4)
        return INFLATE_BAD_STREAM;
    const uint8_t *p = s->in + s->in_pos;
    unsigned len = p[0] | (unsigned)p[1] << 8;
    unsigned nlen = p[2] | (unsigned)p[3] << 8;
    if ((len ^ nlen) != 0xFFFFu)
        return INFLATE_BAD_STREAM;
    s->in_pos += 4;
    if (len > s->in_len - s->in_pos || len > s->out_cap - s->out_cnt)
        return INFLATE_NO_ROOM;
    if (len > 0)
        memcpy(s->out + s->out_cnt, s->in + s->in_pos, len);
    s->in_pos += len;
    s->out_cnt += len;
    return INFLATE_OK;
}

// Builds a literal/length or distance table of a dynamic block. An incomplete code is only allowed when
// it is a single symbol with a one-bit code (a one-code distance table is common in small streams); a
// lone longer code is refused like any other incomplete one.
bool build_dynamic(huffman_table *h, const uint8_t *lengths, int n)
{
    int err = huffman_build(h, lengths, n);
    if (err < 0)
        return false;
    if (err > 0 && !(n - h->count[0] == 1 && h->count[1] == 1))
        return false;
    return true;
}

int inflate_dynamic(inflate_state *s)
{
    huffman_table lencode, distcode;
    uint8_t lengths[288 + 32];

    int nlen = (int)get_bits(s, 5) + 257;
    int ndist = (int)get_bits(s, 5) + 1;
    int ncode = (int)get_bits(s, 4) + 4;
    if (s->exhausted || nlen > 286 || ndist > 30)
        return INFLATE_BAD_STREAM;

    memset(lengths, 0, 19);
    for (int i = 0; i < ncode; i++)
        lengths[clen_order[i]] = (uint8_t)get_bits(s, 3);
    if (s->exhausted)
        return INFLATE_BAD_STREAM;
    if (huffman_build(&lencode, lengths, 19) != 0)
        return INFLATE_BAD_STREAM;

    int index = 0;
    while (index < nlen + ndist) {
        int sym = decode_symbol(s, &lencode);
        if (sym < 0 || s->exhausted)
            return INFLATE_BAD_STREAM;
        if (sym < 16) {
            lengths[index++] = (uint8_t)sym;
            continue;
        }
        uint8_t len = 0;
        int run;
        if (sym == 16) {
            if (index == 0)
                return INFLATE_BAD_STREAM;
            len = lengths[index - 1];
            run = 3 + (int)get_bits(s, 2);
        } else if (sym == 17) {
            run = 3 + (int)get_bits(s, 3);
        } else {
            run = 11 + (int)get_bits(s, 7);
        }
        if (s->exhausted || index + run > nlen + ndist)
            return INFLATE_BAD_STREAM;
        while (run--)
            lengths[index++] = len;
    }

    // Without an end-of-block code the block could never end.
    if (lengths[256] == 0)
        return INFLATE_BAD_STREAM;
    if (!build_dynamic(&lencode, lengths, nlen) || !build_dynamic(&distcode, lengths + nlen, ndist))
        return INFLATE_BAD_STREAM;
    return inflate_codes(s, &lencode, &distcode);
}

// The exact path, symbol by symbol and bit by bit: near the ends of the input and the output, and for
// whatever the fast path does not take (an invalid code, a bad symbol, a distance too far back), so that
// every result and every error is decided here.
int slow_codes(inflate_state *s, const huffman_table *lencode, const huffman_table *distcode)
{
    for (;;) {
        int sym = decode_symbol(s, lencode);
        if (sym < 0 || s->exhausted)
            return INFLATE_BAD_STREAM;
        if (sym < 256) {
            if (s->out_cnt == s->out_cap)
                return INFLATE_NO_ROOM;
            s->out[s->out_cnt++] = (uint8_t)sym;
            continue;
        }
        if (sym == 256)
            return INFLATE_OK;

        sym -= 257;
        if (sym >= 29)
            return INFLATE_BAD_SYMBOL;
        size_t len = length_base[sym] + get_bits(s, length_extra[sym]);
        if (s->exhausted)
            return INFLATE_BAD_SYMBOL;

        int dsym = decode_symbol(s, distcode);
        if (dsym < 0 || dsym >= 30 || s->exhausted)
            return INFLATE_BAD_SYMBOL;
        size_t dist = dist_base[dsym] + get_bits(s, dist_extra[dsym]);
        if (s->exhausted)
            return INFLATE_BAD_STREAM;
        if (dist > s->out_cnt)
            return INFLATE_TOO_FAR;
        if (len > s->out_cap - s->out_cnt)
            return INFLATE_NO_ROOM;

        // Byte by byte on purpose: a match may overlap the bytes it writes (distance < length).
        uint8_t *dst = s->out + s->out_cnt;
        const uint8_t *src = dst - dist;
        for (size_t i = 0; i < len; i++)
            dst[i] = src[i];
        s->out_cnt += len;
    }
}

// The fast path decodes with lookup tables: one load of the next bits' entry gives the symbol's kind, its
// value (literal byte, length or distance base), its extra bits and its code length. Codes longer than the
// root table's index lead to a sub-table. Entries are 32 bits:
//   bits 0-4   bits the entry consumes (the code length; the root width for a link)
//   bits 5-7   kind
//   bits 8-12  extra bits of a length or distance; the sub-table's index width for a link
//   bits 16-31 literal byte, base value, or the sub-table's first entry
enum : uint32_t {
    FAST_INVALID = 0, // no code here: the exact path decides the error
    FAST_LITERAL = 1,
    FAST_LENGTH = 2,
    FAST_END = 3,
    FAST_BAD = 4, // literal/length 286-287 or distance 30-31: the exact path decides
    FAST_LINK = 5,
    FAST_DIST = 6,
};
constexpr int LIT_ROOT = 11;
constexpr int DIST_ROOT = 8;
constexpr int LIT_ENTRIES = (1 << LIT_ROOT) + 288 * (1 << (15 - LIT_ROOT));
constexpr int DIST_ENTRIES = (1 << DIST_ROOT) + 30 * (1 << (15 - DIST_ROOT));

struct fast_tables {
    uint32_t lit[LIT_ENTRIES];
    uint32_t dist[DIST_ENTRIES];
};

inline uint32_t fast_entry(uint32_t kind, unsigned bits, unsigned extra, unsigned value)
{
    return bits | kind << 5 | extra << 8 | value << 16;
}

uint32_t lit_entry(int sym, unsigned bits)
{
    if (sym < 256)
        return fast_entry(FAST_LITERAL, bits, 0, (unsigned)sym);
    if (sym == 256)
        return fast_entry(FAST_END, bits, 0, 0);
    if (sym > 285)
        return fast_entry(FAST_BAD, bits, 0, 0);
    return fast_entry(FAST_LENGTH, bits, length_extra[sym - 257], length_base[sym - 257]);
}

uint32_t dist_entry(int sym, unsigned bits)
{
    if (sym >= 30)
        return fast_entry(FAST_BAD, bits, 0, 0);
    return fast_entry(FAST_DIST, bits, dist_extra[sym], dist_base[sym]);
}

// Fills a root table of 2^root entries (and its sub-tables after it) from a canonical code. The codes
// are the canonical ones in the order the table lists its symbols, written into the index bit-reversed,
// since the stream sends a code's first bit first and the index takes the lowest bits first.
void fast_build(uint32_t *t, const huffman_table *h, int root, uint32_t (*entry)(int, unsigned))
{
    const int root_size = 1 << root;
    int maxlen = 0;
    for (int len = 1; len <= 15; len++)
        if (h->count[len] > 0)
            maxlen = len;
    for (int i = 0; i < root_size; i++)
        t[i] = FAST_INVALID;
    const int sub_bits = maxlen > root ? maxlen - root : 0;
    int next_sub = root_size;
    unsigned code = 0;
    int index = 0;
    for (int len = 1; len <= 15; len++) {
        for (int i = 0; i < h->count[len]; i++, code++) {
            int sym = h->symbol[index++];
            unsigned rev = 0;
            for (int b = 0; b < len; b++)
                rev |= ((code >> b) & 1u) << (len - 1 - b);
            if (len <= root) {
                uint32_t e = entry(sym, (unsigned)len);
                for (int j = (int)rev; j < root_size; j += 1 << len)
                    t[j] = e;
                continue;
            }
            unsigned prefix = rev & (unsigned)(root_size - 1);
            if (((t[prefix] >> 5) & 7) != FAST_LINK) {
                for (int j = 0; j < 1 << sub_bits; j++)
                    t[next_sub + j] = FAST_INVALID;
                t[prefix] = fast_entry(FAST_LINK, (unsigned)root, (unsigned)sub_bits, (unsigned)next_sub);
                next_sub += 1 << sub_bits;
            }
            uint32_t *sub = t + (t[prefix] >> 16);
            uint32_t e = entry(sym, (unsigned)(len - root));
            for (int j = (int)(rev >> root); j < 1 << sub_bits; j += 1 << (len - root))
                sub[j] = e;
        }
        code <<= 1;
    }
}

void fast_build_tables(fast_tables *f, const huffman_table *lencode, const huffman_table *distcode)
{
    fast_build(f->lit, lencode, LIT_ROOT, lit_entry);
    fast_build(f->dist, distcode, DIST_ROOT, dist_entry);
}

fast_tables fixed_fast;
bool fixed_fast_built;

inline uint64_t load_le64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// Follows a link to its sub-table; the bits of the root step are consumed with the entry's own.
inline uint32_t fast_lookup(const uint32_t *t, uint64_t buf, unsigned root_mask, unsigned *used)
{
    uint32_t e = t[buf & root_mask];
    if (((e >> 5) & 7) == FAST_LINK) {
        unsigned root = e & 31;
        e = t[(e >> 16) + ((buf >> root) & ((1u << ((e >> 8) & 31)) - 1u))];
        *used = root + (e & 31);
    } else {
        *used = e & 31;
    }
    return e;
}

// Runs while at least 8 input bytes and room for the longest match plus a word of slack remain, so that
// neither buffer needs a check per byte: the bit buffer is refilled a whole word at a time and matches
// are copied a word at a time. Returns 1 at the end of the block; 0 when the exact path must go on (near
// an end, or at a symbol that the exact path must judge), with the state handed back exactly as the exact
// path would have left it before that symbol.
int fast_codes(inflate_state *s, const fast_tables *f)
{
    const uint8_t *in = s->in;
    const size_t in_len = s->in_len;
    size_t pos = s->in_pos;
    uint8_t *out = s->out;
    const size_t out_cap = s->out_cap;
    size_t oc = s->out_cnt;
    uint64_t buf = s->bit_buf;
    unsigned cnt = (unsigned)s->bit_cnt;
    int done = 0;
    constexpr size_t slack = 258 + 8;

    while (in_len - pos >= 8 && out_cap - oc >= slack) {
        buf |= load_le64(in + pos) << cnt;
        pos += (63 - cnt) >> 3;
        cnt |= 56;

        unsigned used;
        uint32_t e = fast_lookup(f->lit, buf, (1u << LIT_ROOT) - 1u, &used);
        uint32_t kind = (e >> 5) & 7;
        if (kind == FAST_LITERAL) {
            // Literals come in runs: take up to two more while the refill still holds their bits.
            out[oc++] = (uint8_t)(e >> 16);
            buf >>= used;
            cnt -= used;
            e = fast_lookup(f->lit, buf, (1u << LIT_ROOT) - 1u, &used);
            if (((e >> 5) & 7) != FAST_LITERAL)
                continue;
            out[oc++] = (uint8_t)(e >> 16);
            buf >>= used;
            cnt -= used;
            e = fast_lookup(f->lit, buf, (1u << LIT_ROOT) - 1u, &used);
            if (((e >> 5) & 7) != FAST_LITERAL)
                continue;
            out[oc++] = (uint8_t)(e >> 16);
            buf >>= used;
            cnt -= used;
            continue;
        }
        if (kind == FAST_END) {
            buf >>= used;
            cnt -= used;
            done = 1;
            break;
        }
        if (kind != FAST_LENGTH)
            break;
        // A whole match needs at most 15 + 5 + 15 + 13 bits; the refill left at least 56.
        uint64_t b = buf >> used;
        unsigned c = cnt - used;
        unsigned extra = (e >> 8) & 31;
        size_t len = (e >> 16) + (size_t)(b & ((1u << extra) - 1u));
        b >>= extra;
        c -= extra;
        uint32_t d = fast_lookup(f->dist, b, (1u << DIST_ROOT) - 1u, &used);
        if (((d >> 5) & 7) != FAST_DIST)
            break;
        b >>= used;
        c -= used;
        extra = (d >> 8) & 31;
        size_t dist = (d >> 16) + (size_t)(b & ((1u << extra) - 1u));
        if (dist > oc)
            break;
        buf = b >> extra;
        cnt = c - extra;

        uint8_t *dst = out + oc;
        const uint8_t *src = dst - dist;
        if (dist >= 8) {
            // Each word is read only after the bytes it holds were written: the source is a word behind.
            for (size_t i = 0; i < len; i += 8)
                memcpy(dst + i, src + i, 8);
        } else if (dist == 1) {
            memset(dst, src[0], len);
        } else {
            for (size_t i = 0; i < len; i++)
                dst[i] = src[i];
        }
        oc += len;
    }

    // Hand the whole bytes of the bit buffer back to the input, as the exact path keeps under a byte.
    pos -= cnt >> 3;
    cnt &= 7;
    s->in_pos = pos;
    s->bit_buf = (uint32_t)(buf & ((1u << cnt) - 1u));
    s->bit_cnt = (int)cnt;
    s->out_cnt = oc;
    return done;
}

} // namespace

int huffman_build(huffman_table *h, const uint8_t *lengths, int n)
{
    for (int len = 0; len <= 15; len++)
        h->count[len] = 0;
    for (int sym = 0; sym < n; sym++) {
        if (lengths[sym] > 15)
            return -1;
        h->count[lengths[sym]]++;
    }
    if (h->count[0] == n)
        return 0;

    int left = 1;
    for (int len = 1; len <= 15; len++) {
        left = 2 * left - h->count[len];
        if (left < 0)
            return left;
    }

    int16_t offs[16];
    offs[1] = 0;
    for (int len = 1; len < 15; len++)
        offs[len + 1] = (int16_t)(offs[len] + h->count[len]);
    for (int sym = 0; sym < n; sym++)
        if (lengths[sym] != 0)
            h->symbol[offs[lengths[sym]]++] = (int16_t)sym;
    return left;
}

int inflate_codes(inflate_state *s, const huffman_table *lencode, const huffman_table *distcode)
{
    const fast_tables *f;
    fast_tables block_tables;
    if (lencode == &fixed.lencode && distcode == &fixed.distcode) {
        if (!fixed_fast_built) {
            fast_build_tables(&fixed_fast, lencode, distcode);
            fixed_fast_built = true;
        }
        f = &fixed_fast;
    } else {
        fast_build_tables(&block_tables, lencode, distcode);
        f = &block_tables;
    }
    if (fast_codes(s, f))
        return INFLATE_OK;
    return slow_codes(s, lencode, distcode);
}

int inflate_raw(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_cap, size_t *out_len)
{
    inflate_state s;
    s.in = in;
    s.in_len = in_len;
    s.in_pos = 0;
    s.out = out;
    s.out_cap = out_cap;
    s.out_cnt = 0;
    s.bit_buf = 0;
    s.bit_cnt = 0;
    s.exhausted = 0;

    int last;
    do {
        last = (int)get_bits(&s, 1);
        int type = (int)get_bits(&s, 2);
        if (s.exhausted)
            return INFLATE_BAD_STREAM;
        int err;
        if (type == 0) {
            err = inflate_stored(&s);
        } else if (type == 1) {
            if (!fixed.built)
                build_fixed_tables();
            err = inflate_codes(&s, &fixed.lencode, &fixed.distcode);
        } else if (type == 2) {
            err = inflate_dynamic(&s);
        } else {
            err = INFLATE_BAD_STREAM;
        }
        if (err != 0)
            return err;
        if (s.exhausted)
            return INFLATE_BAD_STREAM;
    } while (!last);

    *out_len = s.out_cnt;
    return INFLATE_OK;
}
