// The emulated handheld console: one console held in module-level state, driven by both
// programs and every test through the functions declared here.
//
// Call order: settings at any time; console_init once before any frame; firmware,
// then cartridges, then console_reset before the first frame; frames;
// console_unload_roms at exit. Everything runs on the one thread that runs frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "pondrel stores console_state byte for byte with little-endian fields; big-endian hosts are not supported"
#endif

enum : uint32_t {
    CONSOLE_LCD_WIDTH = 200,
    CONSOLE_LCD_HEIGHT = 160,
    CONSOLE_SHADE_BUFFER_SIZE = CONSOLE_LCD_WIDTH * CONSOLE_LCD_HEIGHT,
    CONSOLE_REGISTER_PAGE_SIZE = 1024,
    CONSOLE_VRAM_SIZE = 16384,
    CONSOLE_NVRAM_SIZE = 8192,
    CONSOLE_STATE_SIZE = 25772,
    CONSOLE_INTERNAL_IMAGE_SIZE = 4096,
    CONSOLE_EXTERNAL_IMAGE_SIZE = 262144,
    CONSOLE_CART_IMAGE_SIZE = 2097152,
    CONSOLE_DEFAULT_CPU_CLOCK = 4915200,
    CONSOLE_MIN_CPU_CLOCK = 1000000,
    CONSOLE_MAX_CPU_CLOCK = 20000000,
    CONSOLE_ALT_CPU_CLOCK = 5529600, // the alternative clock, the other figure in common use
    CONSOLE_AUDIO_RING_SIZE = 32768,
    CONSOLE_SERIAL_RX_SIZE = 65536,
    CONSOLE_NO_SLOT = 255,
};

// Frame rate the console starts with, before the game programs the LCD timing.
#define CONSOLE_RESET_REFRESH_HZ 59.732155

// The button word: 1 = pressed.
enum : int {
    CONSOLE_BUTTON_UP = 0x001,
    CONSOLE_BUTTON_DOWN = 0x002,
    CONSOLE_BUTTON_LEFT = 0x004,
    CONSOLE_BUTTON_RIGHT = 0x008,
    CONSOLE_BUTTON_MENU = 0x010,
    CONSOLE_BUTTON_PAUSE = 0x020,
    CONSOLE_BUTTON_SOUND = 0x040,
    CONSOLE_BUTTON_A = 0x080,
    CONSOLE_BUTTON_B = 0x100,
    CONSOLE_BUTTON_C = 0x200,
    CONSOLE_BUTTON_D = 0x400,
    CONSOLE_BUTTON_POWER = 0x800,
};

// Special-function registers (addresses in the register page). The CPU's own ones
// (REG_IE0-REG_IR1, REG_SYS-REG_PS1) are named in core/cpu.h.
enum : uint16_t {
    REG_P0 = 0x14,
    REG_P1 = 0x15,
    REG_P2 = 0x16,
    REG_P3 = 0x17,
    REG_MMU0 = 0x24,
    REG_MMU1 = 0x25,
    REG_MMU2 = 0x26,
    REG_MMU3 = 0x27,
    REG_MMU4 = 0x28,
    REG_URTT = 0x2B,
    REG_URTR = 0x2C,
    REG_URTS = 0x2D,
    REG_URTC = 0x2E,
    REG_LCC = 0x30,
    REG_LCDH = 0x31,
    REG_LCDV = 0x32,
    REG_DMC = 0x34,
    REG_DMX1 = 0x35,
    REG_DMY1 = 0x36,
    REG_DMDX = 0x37,
    REG_DMDY = 0x38,
    REG_DMX2 = 0x39,
    REG_DMY2 = 0x3A,
    REG_DMPL = 0x3B,
    REG_DMBR = 0x3C,
    REG_DMVP = 0x3D,
    REG_SGC = 0x40,
    REG_SG0L = 0x42,
    REG_SG1L = 0x44,
    REG_SG0TH = 0x46,
    REG_SG0TL = 0x47,
    REG_SG1TH = 0x48,
    REG_SG1TL = 0x49,
    REG_SG2L = 0x4A,
    REG_SG2TH = 0x4C,
    REG_SG2TL = 0x4D,
    REG_SGDA = 0x4E,
    REG_TM0C = 0x50,
    REG_TM0D = 0x51,
    REG_TM1C = 0x52,
    REG_TM1D = 0x53,
    REG_CLKT = 0x54,
    REG_WDTC = 0x5F,
    REG_SG0W = 0x60,
    REG_SG1W = 0x70,
};

// The console record. Save states store it verbatim, so every field's offset and
// width is part of the state format; multi-byte fields are little-endian, pads stay 0.
struct console_state {
    uint8_t register_page[1024]; //     0 registers 0x00-0x7F, internal RAM 0x80-0x3FF
    uint8_t vram[16384]; //  1024 video RAM, page 0 then page 1
    uint8_t extended_ram[8192]; // 17408 CPU 0xE000-0xFFFF
    uint8_t bank_source[8]; // 25600 per 8 KB window: 0 firmware, 1 slot 0, 2 slot 1
    uint32_t bank_offset[5]; // 25608 byte offset into the window's image
    uint8_t selected_slot; // 25628 slot chosen through P3; 128 and above = none
    uint8_t lcc_copy; // 25629
    uint8_t lcdh_copy; // 25630
    uint8_t lcdv_copy; // 25631
    uint32_t cycles_per_frame; // 25632 frame budget
    uint32_t frame_cycles; // 25636 cycles run in this frame (carried excess)
    uint8_t tim0_enabled; // 25640
    uint8_t pad_tim0_enabled[3];
    uint32_t tim0_cycles; // 25644
    uint32_t tim0_tick; // 25648
    uint8_t tim0_compare; // 25652
    uint8_t pad_tim0_compare[3];
    uint8_t tim1_enabled; // 25656
    uint8_t pad_tim1_enabled[3];
    uint32_t tim1_cycles; // 25660
    uint32_t tim1_tick; // 25664
    uint8_t tim1_compare; // 25668
    uint8_t pad_tim1_compare[3];
    uint8_t clkt_enabled; // 25672
    uint8_t pad_clkt_enabled[3];
    uint32_t clkt_cycles; // 25676
    uint32_t clkt_period; // 25680
    uint8_t sgc_copy; // 25684
    uint8_t sg0l_copy; // 25685
    uint8_t sg1l_copy; // 25686
    uint8_t sg2l_copy; // 25687
    uint8_t sgda_copy; // 25688
    uint8_t pad_sgda; // 25689
    uint16_t sg0_period; // 25690
    uint16_t sg1_period; // 25692
    uint16_t sg2_period; // 25694
    uint8_t wave0[16]; // 25696
    uint8_t wave1[16]; // 25712
    uint8_t sg0_index; // 25728 0-31 playing, 32 and above stopped
    uint8_t sg1_index; // 25729
    uint8_t sg0_sample; // 25730
    uint8_t sg1_sample; // 25731
    uint32_t sg0_cycles; // 25732
    uint32_t sg1_cycles; // 25736
    uint32_t sg0_step; // 25740
    uint32_t sg1_step; // 25744
    uint32_t sg2_cycles; // 25748
    uint16_t noise_lfsr; // 25752
    uint8_t dac_level; // 25754 0x80 = silence
    uint8_t tx_byte; // 25755
    uint8_t tx_busy; // 25756
    uint8_t pad_tx_busy[3];
    uint32_t tx_cycles; // 25760
    uint8_t rx_busy; // 25764
    uint8_t rx_byte; // 25765
    uint8_t pad_rx_byte[2];
    uint32_t rx_cycles; // 25768
};

static_assert(sizeof(console_state) == CONSOLE_STATE_SIZE, "console_state size is part of the save-state format");
static_assert(offsetof(console_state, register_page) == 0);
static_assert(offsetof(console_state, vram) == 1024);
static_assert(offsetof(console_state, extended_ram) == 17408);
static_assert(offsetof(console_state, bank_source) == 25600);
static_assert(offsetof(console_state, bank_offset) == 25608);
static_assert(offsetof(console_state, selected_slot) == 25628);
static_assert(offsetof(console_state, lcc_copy) == 25629);
static_assert(offsetof(console_state, lcdh_copy) == 25630);
static_assert(offsetof(console_state, lcdv_copy) == 25631);
static_assert(offsetof(console_state, cycles_per_frame) == 25632);
static_assert(offsetof(console_state, frame_cycles) == 25636);
static_assert(offsetof(console_state, tim0_enabled) == 25640);
static_assert(offsetof(console_state, tim0_cycles) == 25644);
static_assert(offsetof(console_state, tim0_tick) == 25648);
static_assert(offsetof(console_state, tim0_compare) == 25652);
static_assert(offsetof(console_state, tim1_enabled) == 25656);
static_assert(offsetof(console_state, tim1_cycles) == 25660);
static_assert(offsetof(console_state, tim1_tick) == 25664);
static_assert(offsetof(console_state, tim1_compare) == 25668);
static_assert(offsetof(console_state, clkt_enabled) == 25672);
static_assert(offsetof(console_state, clkt_cycles) == 25676);
static_assert(offsetof(console_state, clkt_period) == 25680);
static_assert(offsetof(console_state, sgc_copy) == 25684);
static_assert(offsetof(console_state, sg0l_copy) == 25685);
static_assert(offsetof(console_state, sg1l_copy) == 25686);
static_assert(offsetof(console_state, sg2l_copy) == 25687);
static_assert(offsetof(console_state, sgda_copy) == 25688);
static_assert(offsetof(console_state, pad_sgda) == 25689);
static_assert(offsetof(console_state, sg0_period) == 25690);
static_assert(offsetof(console_state, sg1_period) == 25692);
static_assert(offsetof(console_state, sg2_period) == 25694);
static_assert(offsetof(console_state, wave0) == 25696);
static_assert(offsetof(console_state, wave1) == 25712);
static_assert(offsetof(console_state, sg0_index) == 25728);
static_assert(offsetof(console_state, sg1_index) == 25729);
static_assert(offsetof(console_state, sg0_sample) == 25730);
static_assert(offsetof(console_state, sg1_sample) == 25731);
static_assert(offsetof(console_state, sg0_cycles) == 25732);
static_assert(offsetof(console_state, sg1_cycles) == 25736);
static_assert(offsetof(console_state, sg0_step) == 25740);
static_assert(offsetof(console_state, sg1_step) == 25744);
static_assert(offsetof(console_state, sg2_cycles) == 25748);
static_assert(offsetof(console_state, noise_lfsr) == 25752);
static_assert(offsetof(console_state, dac_level) == 25754);
static_assert(offsetof(console_state, tx_byte) == 25755);
static_assert(offsetof(console_state, tx_busy) == 25756);
static_assert(offsetof(console_state, tx_cycles) == 25760);
static_assert(offsetof(console_state, rx_busy) == 25764);
static_assert(offsetof(console_state, rx_byte) == 25765);
static_assert(offsetof(console_state, rx_cycles) == 25768);

// Counters of the running console; only console_reset_stats clears them.
struct console_stats {
    uint64_t cycles; // CPU cycles run
    uint64_t halted_cycles; // cycles of steps that began halted
    uint32_t frames;
    uint32_t page_flips; // LCC writes that change bit 6
    uint32_t vram_frames; // frames during which video RAM was written
    uint32_t dma_runs;
    uint32_t pcm_samples; // DAC writes in DAC mode
    uint32_t tim0_irqs;
    uint32_t tim1_irqs;
    uint32_t clk_ticks;
    uint32_t tim1_matches; // always equal to tim1_irqs
};

// Called once per byte the UART has finished sending; user is what the installer gave.
typedef void (*serial_tx_callback)(uint8_t byte, void *user);

// Lifecycle.
void console_init(void);
void console_reset(void);
void console_unload_roms(void);
// Runs one video frame: CPU and peripherals for the frame budget, then the LCD picture.
void console_run_frame(void);

// Outputs.
const uint8_t *console_frame_buffer(void); // 200 x 160 shades 0 (dark) - 4 (light), by rows
double console_refresh_rate(void); // cpu clock / cycles per frame
uint8_t *console_nvram(void); // the 8 KB extended RAM, read and written between frames
size_t console_nvram_size(void);
uint8_t *console_registers(void); // the 1024-byte register page

// Settings kept outside the record.
void console_set_cpu_clock(uint32_t hz); // clamped to 1-20 MHz
uint32_t console_cpu_clock(void);
double console_set_refresh_override(double hz); // 0 = none; returns the stored value
void console_set_timer_mode(int mode); // 0, 1 or 2; anything else acts as 0
void console_set_audio_rate(double hz); // ignored unless above 1000 Hz
// Whether anyone reads the audio (default yes). Without a reader the sound generators
// still advance exactly, but no samples are mixed or resampled into the ring.
void console_set_audio_wanted(int wanted);
void console_set_noise_enabled(int on);

// Inputs.
void console_set_buttons(int button_word);
void console_set_stylus(int x, int y, int down);

// Serial port.
void console_set_serial_tx(serial_tx_callback callback, void *user);
size_t serial_rx_space(void);
size_t serial_rx_push(const uint8_t *bytes, size_t count);
uint32_t serial_baud_rate(void);
uint8_t serial_control(void);

// Sound: drains the ring of signed 16-bit mono samples, oldest first.
size_t audio_read_samples(int16_t *out, size_t max);

// Statistics.
void console_get_stats(console_stats *out);
void console_reset_stats(void);

#if __has_include("core/images.h")
#include "core/images.h"
#endif
#if __has_include("core/savestate.h")
#include "core/savestate.h"
#endif
