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
const uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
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
    for (; sym < 144; sym++) lengths[sym] = 8;
    for (; sym < 256; sym++) lengths[sym] = 9;
    for (; sym < 280; sym++) lengths[sym] = 7;
    for (; sym < 288; sym++) lengths[sym] = 8;
    huffman_build(&fixed.lencode, lengths, 288);
    for (sym = 0; sym < 30; sym++) lengths[sym] = 5;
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

// Builds a literal/length or distance table of a dynamic block. An incomplete code is only
// allowed when it has a single symbol (a one-code distance table is common in small streams).
bool build_dynamic(huffman_table *h, const uint8_t *lengths, int n)
{
    int err = huffman_build(h, lengths, n);
    if (err < 0)
        return false;
    if (err > 0 && n - h->count[0] != 1)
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
