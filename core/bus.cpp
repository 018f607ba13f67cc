// The console's bus: memory map, banking of the four 8 KB windows, and the side
// effects of the special-function registers.
#include <cstring>

#include "core/console_internal.h"

// Reads of plain memory go through a table of 256-byte pages; only page 0 (the
// special-function registers, some of which have read side effects) takes the slow
// path. A null entry means "ask read_slow", which is complete on its own.
static const uint8_t *read_pages[256];
static uint8_t *write_pages[256];
static uint8_t ff_page[256];
static const uint8_t zero_page[256] = {};

static const uint8_t *window_image(int window, uint32_t *size)
{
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

static void remap_window(int window)
{
    uint32_t size = 0;
    const uint8_t *image = window_image(window, &size);
    uint32_t offset = console_record.bank_offset[window];
    bool mapped = image && size >= 8192 && offset <= size - 8192;
    for (int k = 0; k < 32; k++) {
        read_pages[window * 32 + k] = mapped ? image + offset + k * 256 : ff_page;
    }
}

void console_remap(void)
{
    memset(ff_page, 0xFF, sizeof ff_page);
    uint8_t *rp = console_record.register_page;
    read_pages[0] = nullptr;
    for (int k = 1; k < 4; k++)
        read_pages[k] = rp + k * 256;
    for (int k = 4; k < 16; k++)
        read_pages[k] = zero_page;
    for (int k = 0; k < 16; k++)
        read_pages[16 + k] = console_images.internal_image + k * 256;
    for (int w = 1; w <= 4; w++)
        remap_window(w);
    for (int k = 160; k < 224; k++)
        read_pages[k] = zero_page; // video RAM is write-only
    for (int k = 0; k < 32; k++)
        read_pages[224 + k] = console_record.extended_ram + k * 256;
    // Writes: only where bus_write would store the byte and do nothing else.
    memset(write_pages, 0, sizeof write_pages);
    for (int k = 1; k < 4; k++)
        write_pages[k] = rp + k * 256;
    for (int k = 0; k < 32; k++)
        write_pages[224 + k] = console_record.extended_ram + k * 256;
}

uint8_t *const *bus_write_pages(void)
{
    return write_pages;
}

void bus_watch_vram(void)
{
    for (int k = 160; k < 224; k++)
        write_pages[k] = nullptr;
}

// The reader of each register whose reads have effects or see a block that runs behind
// the CPU (the UART's receive side, the timers' counts); null where a read only returns
// the byte.
static constexpr struct readers_by_address {
    cpu_read_hook at[256];
    bool present[256]; // at[a] is set
    constexpr readers_by_address()
        : at()
        , present()
    {
        at[REG_URTR] = uart_read;
        at[REG_URTS] = uart_read;
        at[REG_TM0D] = timers_read_tm0d;
        at[REG_TM1D] = timers_read_tm1d;
        at[REG_CLKT] = timers_read_clkt;
        const uint16_t with_reader[] = {REG_URTR, REG_URTS, REG_TM0D, REG_TM1D, REG_CLKT};
        for (uint16_t a : with_reader)
            present[a] = true;
    }
} register_readers;

const cpu_read_hook *bus_register_readers(void)
{
    return register_readers.at;
}

static uint8_t read_slow(uint16_t a)
{
    console_state &s = console_record;
    uint8_t *rp = s.register_page;
    if (a < 0x400) {
        if (a < 0x100 && register_readers.present[a])
            return register_readers.at[a](a);
        return rp[a];
    }
    if (a < 0x1000)
        return 0;
    if (a < 0x2000)
        return console_images.internal_image[a - 0x1000];
    if (a < 0xA000) {
        int window = a >> 13;
        uint32_t size = 0;
        const uint8_t *image = window_image(window, &size);
        uint64_t offset = (uint64_t)(a & 0x1FFF) + s.bank_offset[window];
        if (!image || offset >= size)
            return 0xFF;
        return image[offset];
    }
    if (a < 0xE000)
        return 0;
    return s.extended_ram[a - 0xE000];
}

const uint8_t *const *bus_read_pages(void)
{
    return read_pages;
}

uint8_t bus_read(uint16_t address)
{
    const uint8_t *page = read_pages[address >> 8];
    if (page)
        return page[address & 0xFF];
    return read_slow(address);
}

static void select_cartridge(uint8_t p3)
{
    unsigned bits = p3 >> 6;
    uint8_t slot = CONSOLE_NO_SLOT;
    if (bits == 1 && console_slot_present(0))
        slot = 0;
    if (bits == 2 && console_slot_present(1))
        slot = 1;
    console_record.selected_slot = slot;
}

static void map_window(int window, uint8_t v)
{
    console_state &s = console_record;
    if (v < 32) {
        s.bank_source[window] = 0;
        s.bank_offset[window] = (uint32_t)v * 8192;
    } else if (s.selected_slot < 128 && console_slot_present(s.selected_slot)) {
        s.bank_source[window] = (uint8_t)(s.selected_slot + 1);
        s.bank_offset[window] = (uint32_t)v * 8192;
    } else {
        return; // no cartridge selected: the window keeps its mapping
    }
    remap_window(window);
}

// Before a register with effects changes, the blocks that run behind the CPU and
// depend on it catch up: each timer for its own registers, the UART for its own and
// for timer 0's (its baud generator), the sound for its registers; the LCD timing
// needs the frame's cycle count. The keypad, the cartridge select, the windows and
// DMBR depend on nothing that runs behind. One writer per block, found by address
// (register_writers), which the CPU also calls directly.
static void write_p3(uint16_t a, uint8_t v)
{
    console_record.register_page[a] = v;
    select_cartridge(v);
}

static void write_mmu(uint16_t a, uint8_t v)
{
    map_window(a - REG_MMU0, v);
    console_record.register_page[a] = v;
}

static void write_uart(uint16_t a, uint8_t v)
{
    console_sync_blocks(SYNC_UART);
    uart_write(a, v);
    console_timing_changed(SYNC_UART);
}

static void write_lcd(uint16_t a, uint8_t v)
{
    console_sync_blocks(0);
    lcd_write(a, v);
    console_timing_changed(TIMING_FRAME_END);
}

static void write_dmbr(uint16_t a, uint8_t v)
{
    console_record.register_page[a] = v & 0x7F;
}

// Timer 1 and the clock timer: timers_write_timer1_synced, timers_write_clock_synced.
static void write_timer0(uint16_t a, uint8_t v)
{
    console_sync_blocks(SYNC_TIMER0 | SYNC_UART);
    timers_write(a, v);
    console_timing_changed(SYNC_TIMER0 | SYNC_UART);
}

// The sound registers and the wave RAM change what the sound reads, so it catches up
// first; a DAC level is noted among the sound's queued steps, which needs no sync.
static void write_sound(uint16_t a, uint8_t v)
{
    console_sync_blocks(SYNC_SOUND);
    sound_write(a, v);
}

// The writer of each register with effects; null where a write only stores the byte.
static constexpr struct writers_by_address {
    cpu_write_hook at[256];
    bool present[256]; // at[a] is set (a function's address is no constant to test)
    constexpr writers_by_address()
        : at()
        , present()
    {
        const struct {
            uint16_t address;
            cpu_write_hook writer;
        } table[] = {
            {REG_P1, keypad_write},     {REG_P2, keypad_write},     {REG_P3, write_p3},
            {REG_MMU1, write_mmu},      {REG_MMU2, write_mmu},      {REG_MMU3, write_mmu},
            {REG_MMU4, write_mmu},      {REG_URTT, write_uart},     {REG_URTR, write_uart},
            {REG_URTS, write_uart},     {REG_URTC, write_uart},     {REG_LCC, write_lcd},
            {REG_LCDH, write_lcd},      {REG_LCDV, write_lcd},      {REG_DMBR, write_dmbr},
            {REG_SGC, write_sound},     {REG_SG0L, write_sound},    {REG_SG1L, write_sound},
            {REG_SG2L, write_sound},    {REG_SG0TH, write_sound},   {REG_SG0TL, write_sound},
            {REG_SG1TH, write_sound},   {REG_SG1TL, write_sound},   {REG_SG2TH, write_sound},
            {REG_SG2TL, write_sound},   {REG_SGDA, sound_write_dac},  {REG_TM0C, write_timer0},
            {REG_TM0D, write_timer0},   {REG_TM1C, timers_write_timer1_synced}, {REG_TM1D, timers_write_timer1_synced},
            {REG_CLKT, timers_write_clock_synced},
        };
        for (const auto &e : table) {
            at[e.address] = e.writer;
            present[e.address] = true;
        }
        for (uint16_t a = REG_SG0W; a < 0x80; a++) {
            at[a] = write_sound;
            present[a] = true;
        }
    }
} register_writers;

const cpu_write_hook *bus_register_writers(void)
{
    return register_writers.at;
}

// Registers whose writes do more than store the byte. The CPU stores the others itself
// (bus_plain_register_writes), so plain stores stay cheap.
static constexpr struct write_effects {
    bool at[0x80];
    constexpr write_effects()
        : at()
    {
        for (unsigned a = 0; a < 0x80; a++)
            at[a] = register_writers.present[a];
    }
} write_effect;

void bus_write(uint16_t address, uint8_t value)
{
    console_state &s = console_record;
    if (address < 0x400) {
        if (address >= 0x80 || !write_effect.at[address]) {
            s.register_page[address] = value;
        } else {
            register_writers.at[address](address, value);
        }
    } else if (address >= 0xE000) {
        s.extended_ram[address - 0xE000] = value;
    } else if (address >= 0xA000) {
        s.vram[address - 0xA000] = value;
        console_outside.vram_written = 1;
        // The frame is noted; its further writes need not come here.
        for (int k = 160; k < 224; k++)
            write_pages[k] = s.vram + (k - 160) * 256;
    }
}

// Register page bytes whose writes only store (see cpu_set_plain_register_writes).
static const struct plain_writes {
    uint8_t at[256];
    constexpr plain_writes()
        : at()
    {
        for (unsigned a = 0x10; a < 0x100; a++)
            at[a] = a >= 0x80 || !write_effect.at[a];
    }
} plain_register_writes;

const uint8_t *bus_plain_register_writes(void)
{
    return plain_register_writes.at;
}

// Register page bytes whose reads only load: all but the UART's receive side and the
// timers' counts (see read_slow). The CPU's own registers are left out: the CPU may
// hold newer values of them than the page between its write-backs.
static const struct plain_reads {
    uint8_t at[256];
    constexpr plain_reads()
        : at()
    {
        const uint16_t cpu_own[] = {REG_IE0, REG_IE1, REG_IR0, REG_IR1, REG_SYS,
                                    REG_CKC, REG_SPH, REG_SPL, REG_PS0, REG_PS1};
        for (unsigned a = 0x10; a < 0x100; a++)
            at[a] = !register_readers.present[a];
        for (uint16_t a : cpu_own)
            at[a] = 0;
    }
} plain_register_reads;

const uint8_t *bus_plain_register_reads(void)
{
    return plain_register_reads.at;
}
