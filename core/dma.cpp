// The LCD controller's DMA blitter. A transfer set up through the DMA registers runs
// all at once, at no CPU cost, the next time the CPU halts.
#include <cstddef>
#include <cstdint>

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

// Left to right from a source that does not overlap the destination: no write can
// change a later read, so whole destination bytes are composed at once, four source
// pixels mapped through a byte-wide palette table. Partial bytes at the ends of a line
// go pixel by pixel.
template <bool Opaque>
static void blit_bytes(const uint8_t *src, uint32_t src_mask, int src_start, int sp0, int src_line_step, uint8_t *dst,
                       int dst_start, int dp0, int dst_line, int width, int height, const uint8_t *out_of)
{
    // The byte-wide table depends only on the palette, which rarely changes.
    static uint8_t mapped[256];
    static int mapped_palette = -1;
    const int palette = out_of[0] | out_of[1] << 2 | out_of[2] << 4 | out_of[3] << 6;
    if (palette != mapped_palette) {
        for (unsigned b = 0; b < 256; b++) {
            mapped[b] =
                (uint8_t)(out_of[b >> 6] << 6 | out_of[(b >> 4) & 3] << 4 | out_of[(b >> 2) & 3] << 2 | out_of[b & 3]);
        }
        mapped_palette = palette;
    }
    for (int line = 0; line < height; line++) {
        int spix = src_start * 4 + sp0;
        int dpix = dst_start * 4 + dp0;
        int left = width;
        while (left > 0 && (dpix & 3) != 0) {
            blit_pixel<true, Opaque>(src, src_mask, spix, dst, dpix, out_of);
            spix++;
            dpix++;
            left--;
        }
        while (left >= 4) {
            uint32_t b = (uint32_t)(spix >> 2);
            unsigned word = (unsigned)src[b & src_mask] << 8 | src[(b + 1) & src_mask];
            unsigned pixels = (word >> (8 - 2 * (spix & 3))) & 0xFF;
            uint8_t &db = dst[(uint32_t)(dpix >> 2) & 0x1FFF];
            unsigned keep = Opaque ? 0u : (unsigned)(uint8_t)~nonzero.at[pixels];
            db = (uint8_t)((db & keep) | (mapped[pixels] & ~keep));
            spix += 4;
            dpix += 4;
            left -= 4;
        }
        while (left > 0) {
            blit_pixel<true, Opaque>(src, src_mask, spix, dst, dpix, out_of);
            spix++;
            dpix++;
            left--;
        }
        src_start += src_line_step;
        dst_start += dst_line;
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
    bool disjoint = src && (src_at + src_mask < dst_at || dst_at + 0x1FFF < src_at);
    if (disjoint && src_dir > 0) {
        if (opaque)
            blit_bytes<true>(src, src_mask, src_start, sp0, src_line_step, dst, dst_start, dp0, dst_line, width, height,
                             out_of);
        else
            blit_bytes<false>(src, src_mask, src_start, sp0, src_line_step, dst, dst_start, dp0, dst_line, width,
                              height, out_of);
    } else if (src) {
        if (opaque)
            blit<true, true>(src, src_mask, src_start, sp0, src_line_step, src_dir, dst, dst_start, dp0, dst_line,
                             width, height, out_of);
        else
            blit<true, false>(src, src_mask, src_start, sp0, src_line_step, src_dir, dst, dst_start, dp0, dst_line,
                              width, height, out_of);
    } else {
        if (opaque)
            blit<false, true>(src, src_mask, src_start, sp0, src_line_step, src_dir, dst, dst_start, dp0, dst_line,
                              width, height, out_of);
        else
            blit<false, false>(src, src_mask, src_start, sp0, src_line_step, src_dir, dst, dst_start, dp0, dst_line,
                               width, height, out_of);
    }

    rp[REG_DMC] = dmc & 0x7F;
    console_counters.dma_runs++;
    console_outside.vram_written = 1;
    cpu_set_irq(IRQ_DMA, 1);
}
