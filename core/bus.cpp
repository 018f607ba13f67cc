// The console's bus: memory map, banking of the four 8 KB windows, and the side
// effects of the special-function registers.
#include <cstring>

#include "core/console_internal.h"

// Reads of plain memory go through a table of 256-byte pages; only page 0 (the
// special-function registers, some of which have read side effects) takes the slow
// path. A null entry means "ask read_slow", which is complete on its own.
static const uint8_t* read_pages[256];
static uint8_t ff_page[256];
static const uint8_t zero_page[256] = {};

// Frame budgets above this would let the 32-bit frame cycle counter wrap when a
// step is added to it.
static const uint32_t max_frame_budget = 0x7FFFFFFFu;
static const uint32_t min_frame_budget = 20000;

static const uint8_t* window_image(int window, uint32_t* size) {
    uint8_t source = console_record.bank_source[window];
    if (source == 0) {
        *size = CONSOLE_EXTERNAL_IMAGE_SIZE;
        return console_images.external_image;
    }
    if (source <= 2) {
        *size = CONSOLE_CART_IMAGE_SIZE;
        return console_images.cart_slots[source - 1];
    }
    *size = 0;
    return nullptr;
}

static void remap_window(int window) {
    uint32_t size = 0;
    const uint8_t* image = window_image(window, &size);
    uint32_t offset = console_record.bank_offset[window];
    bool mapped = image && size >= 8192 && offset <= size - 8192;
    for (int k = 0; k < 32; k++) {
        read_pages[window * 32 + k] = mapped ? image + offset + k * 256 : ff_page;
    }
}

void console_remap(void) {
    memset(ff_page, 0xFF, sizeof ff_page);
    uint8_t* rp = console_record.register_page;
    read_pages[0] = nullptr;
    for (int k = 1; k < 4; k++) read_pages[k] = rp + k * 256;
    for (int k = 4; k < 16; k++) read_pages[k] = zero_page;
    for (int k = 0; k < 16; k++) read_pages[16 + k] = console_images.internal_image + k * 256;
    for (int w = 1; w <= 4; w++) remap_window(w);
    for (int k = 160; k < 224; k++) read_pages[k] = zero_page;  // video RAM is write-only
    for (int k = 0; k < 32; k++) read_pages[224 + k] = console_record.extended_ram + k * 256;
}

static uint8_t read_slow(uint16_t a) {
    console_state& s = console_record;
    uint8_t* rp = s.register_page;
    if (a < 0x400) {
        if (a == REG_URTR) {
            rp[REG_URTS] &= (uint8_t)~0x01;
            return rp[REG_URTR];
        }
        if (a == REG_URTS) {
            uint8_t status = rp[REG_URTS];
            rp[REG_URTS] = status & (uint8_t)~0x1C;
            return status;
        }
        return rp[a];
    }
    if (a < 0x1000) return 0;
    if (a < 0x2000) return console_images.internal_image[a - 0x1000];
    if (a < 0xA000) {
        int window = a >> 13;
        uint32_t size = 0;
        const uint8_t* image = window_image(window, &size);
        uint64_t offset = (uint64_t)(a & 0x1FFF) + s.bank_offset[window];
        if (!image || offset >= size) return 0xFF;
        return image[offset];
    }
    if (a < 0xE000) return 0;
    return s.extended_ram[a - 0xE000];
}

const uint8_t* const* bus_read_pages(void) { return read_pages; }

uint8_t bus_read(uint16_t address) {
    const uint8_t* page = read_pages[address >> 8];
    if (page) return page[address & 0xFF];
    return read_slow(address);
}

uint32_t console_budget_for_rate(double hz) {
    double cycles = (double)console_outside.cpu_clock_hz / hz + 0.5;
    // Written so that NaN falls to the floor.
    if (!(cycles >= (double)min_frame_budget)) return min_frame_budget;
    if (cycles >= (double)max_frame_budget) return max_frame_budget;
    return (uint32_t)cycles;
}

static void update_frame_budget(void) {
    console_state& s = console_record;
    uint32_t budget;
    if (console_outside.refresh_override > 0.0) {
        budget = console_budget_for_rate(console_outside.refresh_override);
    } else {
        // Lines per frame times cycles per line.
        budget = (160u + (s.lcdv_copy & 0x1Fu)) * (250u + 50u * (s.lcdh_copy & 0x1Fu));
        if (budget < min_frame_budget) budget = min_frame_budget;
    }
    s.cycles_per_frame = budget;
    // A budget shrunk below what this frame has already run ends the frame after
    // the current step.
    if (s.frame_cycles >= budget) s.frame_cycles = budget - 1;
}

// The keypad and stylus share one matrix: P1/P2 drive the columns, P0 and P1 bits
// 1-0 read back the rows, active low.
static void keypad_scan(void) {
    uint8_t* rp = console_record.register_page;
    uint32_t key = rp[REG_P1] | (uint32_t)rp[REG_P2] << 8;
    int b = console_outside.button_word;
    if (key == 0x7FFF) {
        rp[REG_P0] = (uint8_t)~b;
        rp[REG_P1] = (uint8_t)((rp[REG_P1] & 0xFC) | ((b & CONSOLE_BUTTON_B) ? 0 : 1) |
                               ((b & CONSOLE_BUTTON_C) ? 0 : 2));
        return;
    }
    if (key == 0xFFFF) {
        rp[REG_P0] = (uint8_t)((rp[REG_P0] & 0xFC) | ((b & CONSOLE_BUTTON_D) ? 0 : 2) |
                               ((b & CONSOLE_BUTTON_POWER) ? 0 : 1));
        rp[REG_P1] = 0xFF;
        return;
    }
    uint32_t low = ~key & 0xFFFF;
    // Stylus columns: exactly one low line among P1 bits 2-7 and P2 bits 0-6.
    if (low == 0 || (low & (low - 1)) != 0 || (low & 0x7FFC) == 0) return;
    int k = __builtin_ctz(low) - 2;
    const console_outside_block& o = console_outside;
    if (o.stylus_down && o.stylus_x / 16 == k) {
        uint32_t rows = 0x3FFu & ~(1u << (o.stylus_y / 16));
        rp[REG_P0] = (uint8_t)(rows & 0xFF);
        rp[REG_P1] = (uint8_t)((rp[REG_P1] & 0xFC) + (rows >> 8));
    } else {
        rp[REG_P0] = 0xFF;
    }
}

static void select_cartridge(uint8_t p3) {
    unsigned bits = p3 >> 6;
    uint8_t slot = CONSOLE_NO_SLOT;
    if (bits == 1 && console_slot_present(0)) slot = 0;
    if (bits == 2 && console_slot_present(1)) slot = 1;
    console_record.selected_slot = slot;
}

static void map_window(int window, uint8_t v) {
    console_state& s = console_record;
    if (v < 32) {
        s.bank_source[window] = 0;
        s.bank_offset[window] = (uint32_t)v * 8192;
    } else if (s.selected_slot < 128 && console_slot_present(s.selected_slot)) {
        s.bank_source[window] = (uint8_t)(s.selected_slot + 1);
        s.bank_offset[window] = (uint32_t)v * 8192;
    } else {
        return;  // no cartridge selected: the window keeps its mapping
    }
    remap_window(window);
}

static const uint32_t prescaler_cycles[8] = {2, 1024, 2048, 4096, 8192, 16384, 32768, 65536};

static void timer_setup(uint8_t v, uint8_t* enabled, uint32_t* cycles, uint32_t* tick, uint8_t* count) {
    uint32_t base = prescaler_cycles[v & 7];
    uint32_t t;
    switch (console_outside.timer_mode) {
    case 2: t = base; break;
    case 1: t = base / 2; break;
    default: t = (v & 7) == 0 ? 1 : base; break;
    }
    *enabled = (uint8_t)(v >> 7);
    *tick = t;
    *cycles = 0;
    *count = 0;
}

static void register_write(uint16_t a, uint8_t v) {
    console_state& s = console_record;
    uint8_t* rp = s.register_page;
    // The sound runs behind the CPU in batches; it catches up before any of its
    // registers (0x40-0x4F, wave RAM 0x60-0x7F) changes.
    if ((a >= REG_SGC && a < REG_TM0C) || a >= REG_SG0W) sound_flush();
    // The timers count behind the CPU between ticks; they catch up before any of
    // their registers changes.
    if (a >= REG_TM0C && a <= REG_CLKT) timers_catch_up();
    switch (a) {
    case REG_P1:
    case REG_P2:
        rp[a] = v;
        keypad_scan();
        return;
    case REG_P3:
        rp[a] = v;
        select_cartridge(v);
        return;
    case REG_MMU1:
    case REG_MMU2:
    case REG_MMU3:
    case REG_MMU4:
        map_window(a - REG_MMU0, v);
        rp[a] = v;
        return;
    case REG_URTT:
        rp[a] = v;
        if (rp[REG_URTC] & 0x10) {
            s.tx_byte = v;
            s.tx_busy = 1;
            s.tx_cycles = 0;
            rp[REG_URTS] &= (uint8_t)~0x02;
        }
        return;
    case REG_URTR:
    case REG_URTS:
        return;
    case REG_URTC:
        if (!(v & 0x10)) {
            s.tx_busy = 0;
            rp[REG_URTS] |= 0x02;
        }
        if (!(v & 0x08)) {
            s.rx_busy = 0;
            rp[REG_URTS] &= (uint8_t)~0x21;
        }
        rp[a] = v;
        return;
    case REG_LCC:
        if ((rp[REG_LCC] ^ v) & 0x40) console_counters.page_flips++;
        s.lcc_copy = v;
        update_frame_budget();
        rp[a] = v;
        return;
    case REG_LCDH:
        s.lcdh_copy = v;
        update_frame_budget();
        rp[a] = v;
        return;
    case REG_LCDV:
        s.lcdv_copy = v;
        update_frame_budget();
        rp[a] = v;
        return;
    case REG_DMBR:
        rp[a] = v & 0x7F;
        return;
    case REG_SGC: s.sgc_copy = v; rp[a] = v; return;
    case REG_SG0L: s.sg0l_copy = v; rp[a] = v; return;
    case REG_SG1L: s.sg1l_copy = v; rp[a] = v; return;
    case REG_SG2L: s.sg2l_copy = v; rp[a] = v; return;
    case REG_SG0TH: s.sg0_period = (uint16_t)((s.sg0_period & 0x00FF) | v << 8); rp[a] = v; return;
    case REG_SG0TL: s.sg0_period = (uint16_t)((s.sg0_period & 0xFF00) | v); rp[a] = v; return;
    case REG_SG1TH: s.sg1_period = (uint16_t)((s.sg1_period & 0x00FF) | v << 8); rp[a] = v; return;
    case REG_SG1TL: s.sg1_period = (uint16_t)((s.sg1_period & 0xFF00) | v); rp[a] = v; return;
    case REG_SG2TH: s.sg2_period = (uint16_t)((s.sg2_period & 0x00FF) | v << 8); rp[a] = v; return;
    case REG_SG2TL: s.sg2_period = (uint16_t)((s.sg2_period & 0xFF00) | v); rp[a] = v; return;
    case REG_SGDA:
        s.sgda_copy = v;
        // The DAC follows SGDA only in DAC mode with the wavetable and noise channels off.
        if ((s.sgc_copy & 0x8F) == 0x88) {
            s.dac_level = v;
            console_counters.pcm_samples++;
        }
        rp[a] = v;
        return;
    case REG_TM0C:
        timer_setup(v, &s.tim0_enabled, &s.tim0_cycles, &s.tim0_tick, &rp[REG_TM0D]);
        rp[a] = v;
        return;
    case REG_TM1C:
        timer_setup(v, &s.tim1_enabled, &s.tim1_cycles, &s.tim1_tick, &rp[REG_TM1D]);
        rp[a] = v;
        return;
    case REG_TM0D:
        s.tim0_compare = v;
        rp[a] = 0;
        return;
    case REG_TM1D:
        s.tim1_compare = v;
        rp[a] = 0;
        return;
    case REG_CLKT:
        if (v & 0x80) {
            s.clkt_enabled = 1;
            s.clkt_cycles = 0;
            // Bit 6 stretches the tick from one second to one minute.
            s.clkt_period = console_outside.cpu_clock_hz * ((v & 0x40) ? 60u : 1u);
            rp[a] = v;
        } else {
            s.clkt_enabled = 0;
            rp[a] = v & 0x40;
        }
        return;
    default:
        if (a >= REG_SG1W) {
            s.wave1[a - REG_SG1W] = v;
        } else if (a >= REG_SG0W) {
            s.wave0[a - REG_SG0W] = v;
        }
        rp[a] = v;
        return;
    }
}

// Registers whose writes do more than store the byte. The CPU writes its register
// window and PS0/PS1/SPL back after every step, so plain stores must stay cheap.
static const struct write_effects {
    bool at[0x80];
    constexpr write_effects() : at() {
        const uint16_t with_effect[] = {
            REG_P1, REG_P2, REG_P3, REG_MMU1, REG_MMU2, REG_MMU3, REG_MMU4, REG_URTT, REG_URTR,
            REG_URTS, REG_URTC, REG_LCC, REG_LCDH, REG_LCDV, REG_DMBR, REG_SGC, REG_SG0L, REG_SG1L,
            REG_SG2L, REG_SG0TH, REG_SG0TL, REG_SG1TH, REG_SG1TL, REG_SG2TH, REG_SG2TL, REG_SGDA,
            REG_TM0C, REG_TM1C, REG_TM0D, REG_TM1D, REG_CLKT,
        };
        for (uint16_t a : with_effect) at[a] = true;
        for (uint16_t a = REG_SG0W; a < 0x80; a++) at[a] = true;
    }
} write_effect;

void bus_write(uint16_t address, uint8_t value) {
    console_state& s = console_record;
    if (address < 0x400) {
        if (address >= 0x80 || !write_effect.at[address]) {
            s.register_page[address] = value;
        } else {
            register_write(address, value);
        }
    } else if (address >= 0xE000) {
        s.extended_ram[address - 0xE000] = value;
    } else if (address >= 0xA000) {
        s.vram[address - 0xA000] = value;
        console_outside.vram_written = 1;
    }
}
