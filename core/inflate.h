// Raw DEFLATE decoder (RFC 1951) for deflated zip entries: whole input in memory, output into a
// caller buffer of fixed capacity. The rules are those of canonical tables that hold only the
// code-length counts and the symbols in code order, decoded bit by bit; while enough input and output
// remain, lookup tables built from the same tables and a 64-bit bit buffer do the same work faster,
// handing every doubtful symbol back to the exact path so that results and errors stay the same.
#pragma once

#include <cstddef>
#include <cstdint>

// Results of inflate_raw and inflate_codes.
enum {
    INFLATE_OK = 0,
    INFLATE_BAD_STREAM = -1, // input ended early, block type 3, bad stored or dynamic header, bad code
    INFLATE_NO_ROOM = -2, // output capacity exceeded, or a stored block longer than the input left
    INFLATE_BAD_SYMBOL = -3, // length or distance symbol out of range, bad distance code
    INFLATE_TOO_FAR = -4, // distance reaching back before the start of the output
};

// Canonical Huffman code: count[len] symbols have codes of len bits (count[0]: symbols without a
// code), and symbol[] lists the coded symbols ordered by code length, then by symbol value.
struct huffman_table {
    int16_t count[16];
    int16_t symbol[288];
};

// Decoder state of one call. Bits are taken least significant first, one input byte at a time.
struct inflate_state {
    const uint8_t *in;
    size_t in_len;
    size_t in_pos;
    uint8_t *out;
    size_t out_cap;
    size_t out_cnt;
    uint32_t bit_buf;
    int bit_cnt;
    int exhausted; // a bit was wanted after the last input byte (such bits read as 0)
};

// Decodes a raw DEFLATE stream. Returns 0 and stores the output length, or a negative error code
// (the output length is then not written, and the buffer holds whatever was decoded).
int inflate_raw(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_cap, size_t *out_len);

// Builds a table from n code lengths (0-15). Returns 0 for a complete code (or no codes at all),
// the code space left at 15 bits for an incomplete code, a negative value for an over-subscribed one.
int huffman_build(huffman_table *h, const uint8_t *lengths, int n);

// Decodes literals and matches of one block up to its end-of-block symbol; 0 or an error code.
int inflate_codes(inflate_state *s, const huffman_table *lencode, const huffman_table *distcode);
