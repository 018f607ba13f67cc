// The LCD controller's DMA blitter. A transfer set up through the DMA registers runs
// all at once, at no CPU cost, the next time the CPU halts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/console_internal.h"

// Pixels are tracked as pixel indexes (byte x 4 + pixel), so a step in either direction
// is one addition; the arithmetic shift floors negative indexes onto the byte below,
// which the masks then fold into the area like any other offset. The source is read
// as the blit goes, so an overlapping blit sees what it has already written.
template <bool HasSource, bool Opaque>
static inline void blit_pixel(const uint8_t *src, uint32_t src_mask, int spix, uint8_t *dst, int dpix,
                              const uint8_t *out_of)
{
    unsigned sb = HasSource ? src[(uint32_t)(spix >> 2) & src_mask] : 0xFFu;
    unsigned v = (sb >> (6 - 2 * (spix & 3))) & 3;
    if (Opaque || v != 0) {
        uint8_t &db = dst[(uint32_t)(dpix >> 2) & 0x1FFF];
        unsigned shift = 6 - 2 * (dpix & 3);
        db = (uint8_t)((db & ~(3u << shift)) | ((unsigned)out_of[v] << shift));
    }
}

template <bool HasSource, bool Opaque>
static void blit(const uint8_t *src, uint32_t src_mask, int src_start, int sp0, int src_line_step, int src_dir,
                 uint8_t *dst, int dst_start, int dp0, int dst_line, int width, int height, const uint8_t *out_of)
{
    for (int line = 0; line < height; line++) {
        int spix = src_start * 4 + sp0;
        int dpix = dst_start * 4 + dp0;
        for (int px = 0; px < width; px++) {
            blit_pixel<HasSource, Opaque>(src, src_mask, spix, dst, dpix, out_of);
            spix += src_dir;
            dpix++;
        }
        src_start += src_line_step;
        dst_start += dst_line;
    }
}

// Which of a byte's four pixels are not 0, as a mask of their bit pairs.
static const struct nonzero_masks {
    uint8_t at[256];
    constexpr nonzero_masks()
        : at()
    {
        for (unsigned b = 0; b < 256; b++) {
            unsigned m = 0;
            for (unsigned k = 0; k < 8; k += 2)
                if ((b >> k) & 3)
                    m |= 3u << k;
            at[b] = (uint8_t)m;
        }
    }
} nonzero;

// The palette applied to four pixels at once. The table depends only on the palette,
// which rarely changes, so it is rebuilt only when the palette does.
struct byte_palette {
    uint8_t mapped[256];
    int palette = -1;
    bool identity = false;
};

static const byte_palette &palette_for(const uint8_t *out_of)
{
    static byte_palette table;
    const int palette = out_of[0] | out_of[1] << 2 | out_of[2] << 4 | out_of[3] << 6;
    if (palette != table.palette) {
        for (unsigned b = 0; b < 256; b++) {
            table.mapped[b] =
                (uint8_t)(out_of[b >> 6] << 6 | out_of[(b >> 4) & 3] << 4 | out_of[(b >> 2) & 3] << 2 | out_of[b & 3]);
        }
        table.palette = palette;
        table.identity = palette == 0xE4;
    }
    return table;
}

// The half-open address ranges of count bytes at base + ((start + t) & mask): one, or
// two when they wrap round the area's end. count is never more than the area.
struct byte_ranges {
    uintptr_t lo[2], hi[2];
    int n;
};

static inline byte_ranges ranges_of(uintptr_t base, uint32_t mask, uint32_t start, uint32_t count)
{
    byte_ranges r;
    start &= mask;
    uint32_t end = start + count;
    r.lo[0] = base + start;
    if (end <= mask + 1) {
        r.hi[0] = base + end;
        r.n = 1;
    } else {
        r.hi[0] = base + mask + 1;
        r.lo[1] = base;
        r.hi[1] = base + (end - mask - 1);
        r.n = 2;
    }
    return r;
}

static inline bool ranges_meet(const byte_ranges &a, const byte_ranges &b)
{
    for (int i = 0; i < a.n; i++)
        for (int j = 0; j < b.n; j++)
            if (a.lo[i] < b.hi[j] && b.lo[j] < a.hi[i])
                return true;
    return false;
}

static inline uint64_t load_big_endian(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

static inline void store_big_endian(uint8_t *p, uint64_t v)
{
    v = __builtin_bswap64(v);
    memcpy(p, &v, 8);
}

// Writes the pixels of cover (a mask of bit pairs) into a destination byte from the
// four source pixels that fall on it; a transparent blit leaves the 0 pixels alone.
template <bool Opaque>
static inline void put_byte(uint8_t &db, unsigned pixels, unsigned cover, const uint8_t *mapped)
{
    unsigned written = Opaque ? cover : cover & nonzero.at[pixels];
    db = (uint8_t)((db & ~written) | (mapped[pixels] & written));
}

// Shifted copy of count bytes: byte t of the destination takes the low bits of source
// byte t and the high bits of byte t + 1 (up is 2, 4 or 6), so source bytes 0 .. count
// are read. Eight bytes at a time where there are eight; the last eight may overlap
// bytes already written, with the same values (the source does not change).
static inline void shifted_copy(uint8_t *dp, const uint8_t *sp, int count, unsigned up)
{
    const unsigned down = 8 - up;
    if (count >= 8) {
        for (int t = 0;; t += 8) {
            if (t > count - 8)
                t = count - 8;
            store_big_endian(dp + t, load_big_endian(sp + t) << up | (uint64_t)(sp[t + 8] >> down));
            if (t == count - 8)
                break;
        }
    } else {
        for (int t = 0; t < count; t++)
            dp[t] = (uint8_t)(sp[t] << up | sp[t + 1] >> down);
    }
}

// A line's destination bytes 0 .. span, the first from pixel dp0 (head: the pixels it
// takes), the last to the line's end (tail).
struct line_ends {
    int span;
    unsigned head, tail;
};

static inline line_ends line_ends_of(int dp0, int width)
{
    const int end = dp0 + width - 1;
    return line_ends{end >> 2, 0xFFu >> (2 * dp0), (0xFFu << (6 - 2 * (end & 3))) & 0xFFu};
}

// Whether a line that reads source bytes from read_from (span + 2 of them) and writes
// destination bytes from first (span + 1) could read a byte it has written.
static inline bool line_reads_own_writes(const uint8_t *src, uint32_t src_mask, int read_from, const uint8_t *dst,
                                         int first, int span)
{
    byte_ranges reads = ranges_of((uintptr_t)src, src_mask, (uint32_t)read_from, (uint32_t)(span + 2));
    byte_ranges writes = ranges_of((uintptr_t)dst, 0x1FFF, (uint32_t)first, (uint32_t)(span + 1));
    return ranges_meet(reads, writes);
}

// Left to right from a source: whole destination bytes are composed at once, from the
// two source bytes their four pixels straddle (shifted by the difference of the pixel
// phases), mapped through the byte-wide palette table, with only the line's end bytes
// merged with what they held. That equals the pixel-by-pixel order as long as no read
// of a line can see a write of the same line: always when the areas are apart, and
// otherwise checked line by line; a line whose source meets its own destination goes
// pixel by pixel, reading what it has already written.
template <bool Opaque>
static void blit_forward(const uint8_t *src, uint32_t src_mask, int src_start, int sp0, int src_line_step, uint8_t *dst,
                         int dst_start, int dp0, int dst_line, int width, int height, const uint8_t *out_of,
                         bool areas_apart)
{
    const byte_palette &table = palette_for(out_of);
    const uint8_t *mapped = table.mapped;
    const bool copy = Opaque && table.identity;
    // The same in every line: destination byte dst_start + t takes its pixels from source
    // bytes src_start + skew + t and the next, shifted up by up bits; the line covers
    // bytes 0 .. span of the destination, the first from pixel dp0, the last to its
    // pixel end_pixel.
    const int skew = (sp0 - dp0) >> 2; // -1 or 0
    const unsigned up = 2u * (unsigned)((sp0 - dp0) & 3);
    const auto [span, head, tail] = line_ends_of(dp0, width);
    for (int line = 0; line < height; line++) {
        const int first = dst_start;
        const int last = first + span;
        const int q = src_start - dst_start + skew; // source byte of destination byte d: d + q and the next
        const int spix = src_start * 4 + sp0;
        src_start += src_line_step;
        dst_start += dst_line;
        if (!areas_apart && line_reads_own_writes(src, src_mask, first + q, dst, first, span)) {
            const int dpix = first * 4 + dp0;
            for (int px = 0; px < width; px++)
                blit_pixel<true, Opaque>(src, src_mask, spix + px, dst, dpix + px, out_of);
            continue;
        }
        const uint32_t s0 = (uint32_t)(first + q) & src_mask;
        const uint32_t d0 = (uint32_t)first & 0x1FFF;
        if (copy && s0 + span + 2 <= src_mask + 1 && d0 + span + 1 <= 0x2000) {
            // Values as they are and neither area wraps within the line: the whole line
            // at once, then the end bytes' outer pixels put back.
            const uint8_t *sp = src + s0;
            uint8_t *dp = dst + d0;
            const uint8_t was_first = dp[0], was_last = dp[span];
            if (up == 0)
                memcpy(dp, sp, (size_t)span + 1);
            else
                shifted_copy(dp, sp, span + 1, up);
            if (span == 0) {
                dp[0] = (uint8_t)((was_first & ~(head & tail)) | (dp[0] & head & tail));
            } else {
                dp[0] = (uint8_t)((was_first & ~head) | (dp[0] & head));
                dp[span] = (uint8_t)((was_last & ~tail) | (dp[span] & tail));
            }
            continue;
        }
        auto pixels_at = [&](int d) {
            uint32_t i = (uint32_t)(d + q);
            unsigned pair = (unsigned)src[i & src_mask] << 8 | src[(i + 1) & src_mask];
            return ((pair << up) >> 8) & 0xFFu;
        };
        if (span == 0) {
            put_byte<Opaque>(dst[d0], pixels_at(first), head & tail, mapped);
            continue;
        }
        put_byte<Opaque>(dst[d0], pixels_at(first), head, mapped);
        int d = first + 1;
        const int n = span - 1; // whole bytes between the end bytes
        const uint32_t s1 = (uint32_t)(d + q) & src_mask;
        const uint32_t d1 = (uint32_t)d & 0x1FFF;
        if (n > 0 && s1 + n + 1 <= src_mask + 1 && d1 + n <= 0x2000) {
            // Neither area wraps within the stretch.
            const uint8_t *sp = src + s1;
            uint8_t *dp = dst + d1;
            if (copy && up == 0) {
                memcpy(dp, sp, (size_t)n);
            } else if (copy) {
                shifted_copy(dp, sp, n, up);
            } else if (Opaque) {
                unsigned carry = sp[0];
                for (int t = 0; t < n; t++) {
                    unsigned next = sp[t + 1];
                    dp[t] = mapped[((carry << 8 | next) << up >> 8) & 0xFFu];
                    carry = next;
                }
            } else {
                for (int t = 0; t < n; t++) {
                    unsigned pixels = (((unsigned)sp[t] << 8 | sp[t + 1]) << up >> 8) & 0xFFu;
                    put_byte<Opaque>(dp[t], pixels, 0xFFu, mapped);
                }
            }
        } else {
            for (; d < last; d++)
                put_byte<Opaque>(dst[(uint32_t)d & 0x1FFF], pixels_at(d), 0xFFu, mapped);
        }
        put_byte<Opaque>(dst[(uint32_t)last & 0x1FFF], pixels_at(last), tail, mapped);
    }
}

// Each byte with its four pixels in the opposite order.
static const struct reversed_pixels {
    uint8_t at[256];
    constexpr reversed_pixels()
        : at()
    {
        for (unsigned b = 0; b < 256; b++)
            at[b] = (uint8_t)((b & 3) << 6 | ((b >> 2) & 3) << 4 | ((b >> 4) & 3) << 2 | b >> 6);
    }
} reversed;

// Right to left from a source: destination byte d takes, in the opposite order, the
// four source pixels that end where the line's backward walk has come to, composed
// from the two source bytes they straddle like the left-to-right blit's, with the same
// end bytes and the same line-by-line check for lines that read their own writes.
template <bool Opaque>
static void blit_backward(const uint8_t *src, uint32_t src_mask, int src_start, int sp0, int src_line_step,
                          uint8_t *dst, int dst_start, int dp0, int dst_line, int width, int height,
                          const uint8_t *out_of, bool areas_apart)
{
    const uint8_t *mapped = palette_for(out_of).mapped;
    const auto [span, head, tail] = line_ends_of(dp0, width);
    for (int line = 0; line < height; line++) {
        const int first = dst_start;
        const int last = first + span;
        const int spix = src_start * 4 + sp0;
        const int dpix = first * 4 + dp0;
        src_start += src_line_step;
        dst_start += dst_line;
        // Destination pixel p takes source pixel spix + dpix - p, so byte d takes source
        // pixels from lowest = spix + dpix - 3 - 4d up: byte lowest / 4 = base - d and
        // the next, shifted up by up bits.
        const int lowest = spix + dpix - 3;
        const int base = lowest >> 2;
        const unsigned up = 2u * (unsigned)(lowest & 3);
        if (!areas_apart && line_reads_own_writes(src, src_mask, base - last, dst, first, span)) {
            for (int px = 0; px < width; px++)
                blit_pixel<true, Opaque>(src, src_mask, spix - px, dst, dpix + px, out_of);
            continue;
        }
        for (int d = first; d <= last; d++) {
            uint32_t i = (uint32_t)(base - d);
            unsigned pair = (unsigned)src[i & src_mask] << 8 | src[(i + 1) & src_mask];
            unsigned pixels = reversed.at[((pair << up) >> 8) & 0xFFu];
            unsigned cover = (d == first ? head : 0xFFu) & (d == last ? tail : 0xFFu);
            put_byte<Opaque>(dst[(uint32_t)d & 0x1FFF], pixels, cover, mapped);
        }
    }
}

void dma_run(void)
{
    console_state &s = console_record;
    uint8_t *rp = s.register_page;
    uint8_t dmc = rp[REG_DMC];
    if (!(dmc & 0x80))
        return;

    int vram_line = (rp[REG_LCDH] & 0x20) ? 50 : 40;
    int src_page = rp[REG_DMVP] & 1;
    int dst_page = (rp[REG_DMVP] >> 1) & 1;
    const uint8_t *src = nullptr; // null: an absent image, read as 0xFF
    uint32_t src_mask = 0x1FFF;
    int src_line = vram_line;
    uint8_t *dst = s.vram + dst_page * 8192;
    int dst_line = vram_line;

    switch ((dmc >> 1) & 3) {
    case 0: src = s.vram + src_page * 8192; break;
    case 1: {
        unsigned bank = rp[REG_DMBR] & 0x7F;
        src_mask = 0x3FFF;
        src_line = 64;
        if (bank < 16) {
            if (console_images.external_image)
                src = console_images.external_image + bank * 16384;
        } else if (s.selected_slot < 128 && console_slot_present(s.selected_slot)) {
            src = console_images.cart_slots[s.selected_slot] + bank * 16384;
        } else {
            // No cartridge to read: the blitter reads video RAM with the ROM's 16 KB
            // reach instead, so from page 1 it runs on into the extended RAM that
            // follows video RAM in the record. Both lie inside the record.
            static_assert(offsetof(console_state, extended_ram) ==
                          offsetof(console_state, vram) + sizeof(console_state::vram));
            static_assert(offsetof(console_state, vram) + 8192 + 0x3FFF < sizeof(console_state));
            src = reinterpret_cast<const uint8_t *>(&s) + offsetof(console_state, vram) + src_page * 8192;
        }
        break;
    }
    case 2:
        src = s.extended_ram;
        src_line = 64;
        break;
    default:
        src = s.vram + src_page * 8192;
        dst = s.extended_ram;
        dst_line = 64;
        break;
    }

    int src_start = rp[REG_DMY1] * src_line + rp[REG_DMX1] / 4;
    int dst_start = rp[REG_DMY2] * dst_line + rp[REG_DMX2] / 4;
    int sp0 = rp[REG_DMX1] & 3;
    int dp0 = rp[REG_DMX2] & 3;
    int width = rp[REG_DMDX] + 1;
    int height = rp[REG_DMDY] + 1;
    uint8_t palette = rp[REG_DMPL];
    bool opaque = dmc & 0x01;
    int src_dir = (dmc & 0x08) ? -1 : 1;
    int src_line_step = (dmc & 0x10) ? -src_line : src_line;

    const uint8_t out_of[4] = {(uint8_t)(palette & 3), (uint8_t)((palette >> 2) & 3), (uint8_t)((palette >> 4) & 3),
                               (uint8_t)(palette >> 6)};
    // The source area is src .. src + mask, the destination dst .. dst + 8191.
    uintptr_t src_at = (uintptr_t)src, dst_at = (uintptr_t)dst;
    bool apart = src_at + src_mask < dst_at || dst_at + 0x1FFF < src_at;
    // The same three blits with and without transparency.
    const auto run = [&](auto opaque_kind) {
        constexpr bool Opaque = decltype(opaque_kind)::value;
        if (src && src_dir > 0)
            blit_forward<Opaque>(src, src_mask, src_start, sp0, src_line_step, dst, dst_start, dp0, dst_line, width,
                                 height, out_of, apart);
        else if (src)
            blit_backward<Opaque>(src, src_mask, src_start, sp0, src_line_step, dst, dst_start, dp0, dst_line, width,
                                  height, out_of, apart);
        else
            blit<false, Opaque>(src, src_mask, src_start, sp0, src_line_step, src_dir, dst, dst_start, dp0, dst_line,
                                width, height, out_of);
    };
    if (opaque)
        run(std::true_type{});
    else
        run(std::false_type{});

    rp[REG_DMC] = dmc & 0x7F;
    console_counters.dma_runs++;
    console_outside.vram_written = 1;
    cpu_set_irq(IRQ_DMA, 1);
}
