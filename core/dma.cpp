// The LCD controller's DMA blitter. A transfer set up through the DMA registers runs
// all at once, at no CPU cost, the next time the CPU halts.
#include <cstddef>

#include "core/console_internal.h"

void dma_run(void) {
    console_state& s = console_record;
    uint8_t* rp = s.register_page;
    uint8_t dmc = rp[REG_DMC];
    if (!(dmc & 0x80)) return;

    int vram_line = (rp[REG_LCDH] & 0x20) ? 50 : 40;
    int src_page = rp[REG_DMVP] & 1;
    int dst_page = (rp[REG_DMVP] >> 1) & 1;
    const uint8_t* src = nullptr;  // null: an absent image, read as 0xFF
    uint32_t src_mask = 0x1FFF;
    int src_line = vram_line;
    uint8_t* dst = s.vram + dst_page * 8192;
    int dst_line = vram_line;

    switch ((dmc >> 1) & 3) {
    case 0:
        src = s.vram + src_page * 8192;
        break;
    case 1: {
        unsigned bank = rp[REG_DMBR] & 0x7F;
        src_mask = 0x3FFF;
        src_line = 64;
        if (bank < 16) {
            if (console_images.external_image) src = console_images.external_image + bank * 16384;
        } else if (s.selected_slot < 128 && console_slot_present(s.selected_slot)) {
            src = console_images.cart_slots[s.selected_slot] + bank * 16384;
        } else {
            // No cartridge to read: the blitter reads video RAM with the ROM's 16 KB
            // reach instead, so from page 1 it runs on into the extended RAM that
            // follows video RAM in the record. Both lie inside the record.
            static_assert(offsetof(console_state, extended_ram) ==
                          offsetof(console_state, vram) + sizeof(console_state::vram));
            static_assert(offsetof(console_state, vram) + 8192 + 0x3FFF < sizeof(console_state));
            src = reinterpret_cast<const uint8_t*>(&s) + offsetof(console_state, vram) + src_page * 8192;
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
    bool right_to_left = dmc & 0x08;
    int src_line_step = (dmc & 0x10) ? -src_line : src_line;

    // The source is read as the blit goes, so an overlapping blit sees what it has
    // already written.
    for (int line = 0; line < height; line++) {
        int sbyte = src_start;
        int sp = sp0;
        int dbyte = dst_start;
        int dp = dp0;
        for (int px = 0; px < width; px++) {
            uint8_t sb = src ? src[(uint32_t)sbyte & src_mask] : 0xFF;
            unsigned v = (sb >> (6 - 2 * sp)) & 3;
            if (opaque || v != 0) {
                unsigned out = (palette >> (2 * v)) & 3;
                uint8_t& db = dst[(uint32_t)dbyte & 0x1FFF];
                int shift = 6 - 2 * dp;
                db = (uint8_t)((db & ~(3u << shift)) | (out << shift));
            }
            if (right_to_left) {
                if (sp == 0) {
                    sp = 3;
                    sbyte--;
                } else {
                    sp--;
                }
            } else if (sp == 3) {
                sp = 0;
                sbyte++;
            } else {
                sp++;
            }
            if (dp == 3) {
                dp = 0;
                dbyte++;
            } else {
                dp++;
            }
        }
        src_start += src_line_step;
        dst_start += dst_line;
    }

    rp[REG_DMC] = dmc & 0x7F;
    console_counters.dma_runs++;
    console_outside.vram_written = 1;
    cpu_set_irq(IRQ_DMA, 1);
}
