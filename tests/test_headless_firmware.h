// Synthetic firmware for the headless program's end-to-end tests and its benchmark: no
// console firmware exists here, so each program below is assembled into an internal.bin
// (CPU 0x1000-0x1FFF, reset at 0x1020, vectors at 0x1000) with a small external.bin.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/images.h"
#include "support/files.h"
#include "support/sm85_asm.h"

namespace hlfw {

// Registers (short names for the console's) and internal RAM the programs use.
enum : int {
    P0 = REG_P0,
    P1 = REG_P1,
    P2 = REG_P2,
    URTT = REG_URTT,
    URTR = REG_URTR,
    URTS = REG_URTS,
    URTC = REG_URTC,
    LCC = REG_LCC,
    DMC = REG_DMC,
    DMX1 = REG_DMX1,
    DMY1 = REG_DMY1,
    DMDX = REG_DMDX,
    DMDY = REG_DMDY,
    DMX2 = REG_DMX2,
    DMY2 = REG_DMY2,
    DMPL = REG_DMPL,
    DMVP = REG_DMVP,
    SGC = REG_SGC,
    SG0L = REG_SG0L,
    SG1L = REG_SG1L,
    SG0TH = REG_SG0TH,
    SG0TL = REG_SG0TL,
    SG1TH = REG_SG1TH,
    SG1TL = REG_SG1TL,
    SG2L = REG_SG2L,
    SG2TH = REG_SG2TH,
    SG2TL = REG_SG2TL,
    SGDA = REG_SGDA,
    TM0C = REG_TM0C,
    TM0D = REG_TM0D,
    TM1C = REG_TM1C,
    TM1D = REG_TM1D,
    CLKT = REG_CLKT,
    IE0 = REG_IE0,
    IE1 = REG_IE1,

    // Internal RAM written by the probe program (all inside the dumped register page).
    RAM_FRAMES = 0x90, // LCDC interrupts taken
    RAM_SENT = 0x91, // bit 0: 'A' sent, bit 1: CR sent
    RAM_KEYS_LOW = 0xA0, // P0 with P2 bit 7 low: up..A, active low
    RAM_KEYS_BC = 0xA1, // P1 bits 1-0 then: B, C, active low
    RAM_KEYS_DP = 0xA2, // P0 with no column low: bit 1 D, bit 0 power, active low
    RAM_STYLUS = 0xB0, // 13 columns x (P0, P1)
    RAM_RX = 0x100, // received serial bytes, in order
    RAM_TIM0 = 0x94,
    RAM_TIM1 = 0x95,
    RAM_DMA = 0x96,
    RAM_CK = 0x97,
    RAM_MENU_TAPPED = 0x98,
};

// Selects stylus column k of the keypad matrix for the next read of P0 and P1: columns
// 0-5 by P1 bits 2-7, columns 6-12 by P2 bits 0-6.
inline void select_stylus_column(sm85::Asm &a, int k)
{
    if (k < 6) {
        a.mov_sfr_i(P2, 0xFF);
        a.mov_sfr_i(P1, 0xFF & ~(1 << (k + 2)));
    } else {
        a.mov_sfr_i(P1, 0xFF);
        a.mov_sfr_i(P2, 0xFF & ~(1 << (k - 6)));
    }
}

// Vector table with every entry on a plain IRET, then code from 0x1020.
inline void begin(sm85::Asm &a)
{
    for (int i = 0; i < 16; i++)
        a.dw("irq_ret");
    a.org(0x1020);
}

inline void finish_vectors(sm85::Asm &a)
{
    a.label("irq_ret");
    a.iret();
}

// Entry i of the vector table (0x1000 + 2i) goes to the label instead.
inline void set_vector(std::vector<uint8_t> &image, const sm85::Asm &a, int address, const char *label)
{
    uint16_t target = a.addr(label);
    image[address - 0x1000] = static_cast<uint8_t>(target >> 8);
    image[address - 0x1000 + 1] = static_cast<uint8_t>(target & 0xFF);
}

struct vector_target {
    int address;
    const char *label;
};

// Ends a program begun with begin(): the shared IRET, the 4 KB image, and the listed vector
// table entries pointed at their labels. Empty when assembling failed.
inline std::vector<uint8_t> finish_image(sm85::Asm &a, std::initializer_list<vector_target> vectors = {})
{
    finish_vectors(a);
    std::vector<uint8_t> image = a.image(4096);
    if (!a.ok())
        return {};
    for (const vector_target &v : vectors)
        set_vector(image, a, v.address, v.label);
    return image;
}

// Writes internal.bin and a 1 KB external.bin into dir; false when assembling failed.
inline bool write_firmware(const std::string &dir, const std::vector<uint8_t> &internal)
{
    std::vector<uint8_t> external(1024);
    for (size_t i = 0; i < external.size(); i++)
        external[i] = static_cast<uint8_t>(i * 7 + 3);
    return internal.size() == 4096 && testfs::write_file(dir + "/internal.bin", internal) &&
           testfs::write_file(dir + "/external.bin", external);
}

// The byte the probe program stores at video RAM page 0 offset i.
inline uint8_t probe_vram_byte(int i)
{
    return static_cast<uint8_t>(i & 0xFF);
}

// Probe program: counts boots in extended RAM byte 0, draws a known picture (video RAM
// page 0 byte i = i & 0xFF, LCC 0x80), plays a DAC sawtooth, counts LCDC interrupts,
// and keeps sampling the keypad, the 13 stylus columns and the UART receiver into
// internal RAM. It sends 'A' when the LCDC count is 7 and CR when it is 8.
inline std::vector<uint8_t> probe_program()
{
    using namespace sm85;
    Asm a(0x1000);
    begin(a);
    // Boot counter in extended RAM.
    a.mov_r_pp(0, at_abs(0xE000));
    a.inc_R(0);
    a.mov_pp_r(at_abs(0xE000), 0);
    // Sound through the DAC, UART both ways, LCDC interrupt (first, so that the count
    // in RAM is the frame index while the picture, which takes a few frames, is drawn).
    a.mov_R_i(SGC, 0x88);
    a.mov_r_i(4, 0);
    a.mov_R_i(URTC, 0x18);
    a.movw_rr_i(6, 0);
    a.mov_sfr_i(IE0, 0x01);
    a.ei();
    // Picture.
    a.movw_rr_i(2, 0xA000);
    a.mov_r_i(0, 0);
    a.label("fill");
    a.mov_pp_r(at_inc(2), 0);
    a.inc_R(0);
    a.cmpw_R_i(rr_address(2), 0xA000 + 8000);
    a.br(cc::nz, "fill");
    a.mov_R_i(LCC, 0x80);

    a.label("main");
    // Keypad.
    a.mov_sfr_i(P2, 0x7F);
    a.mov_sfr_i(P1, 0xFF);
    a.mov_r_R(0, P0);
    a.mov_r_R(1, P1);
    a.mov_R_r(RAM_KEYS_LOW, 0);
    a.mov_R_r(RAM_KEYS_BC, 1);
    a.mov_sfr_i(P2, 0xFF);
    a.mov_sfr_i(P1, 0xFF);
    a.mov_r_R(0, P0);
    a.mov_R_r(RAM_KEYS_DP, 0);
    for (int k = 0; k < 13; k++) {
        select_stylus_column(a, k);
        a.mov_r_R(0, P0);
        a.mov_r_R(1, P1);
        a.mov_R_r(RAM_STYLUS + 2 * k, 0);
        a.mov_R_r(RAM_STYLUS + 2 * k + 1, 1);
    }
    // Sound.
    a.mov_R_r(SGDA, 4);
    a.add_R_i(4, 0x35);
    // Serial receive.
    a.bbc_R(URTS, 0, "no_rx");
    a.mov_r_R(0, URTR);
    a.mov_pp_r(at_idx(6, RAM_RX), 0);
    a.incw_R(rr_address(6));
    a.label("no_rx");
    // Serial transmit at LCDC counts 7 and 8.
    a.cmp_R_i(RAM_FRAMES, 7);
    a.br(cc::nz, "not7");
    a.bbs_R(RAM_SENT, 0, "not7");
    a.bset_R(RAM_SENT, 0);
    a.mov_R_i(URTT, 0x41);
    a.label("not7");
    a.cmp_R_i(RAM_FRAMES, 8);
    a.br(cc::nz, "not8");
    a.bbs_R(RAM_SENT, 1, "not8");
    a.bset_R(RAM_SENT, 1);
    a.mov_R_i(URTT, 0x0D);
    a.label("not8");
    a.jmp("main");

    a.label("lcdc");
    a.inc_R(RAM_FRAMES);
    a.iret();
    return finish_image(a, {{0x100E, "lcdc"}});
}

// A program that never switches the display on.
inline std::vector<uint8_t> dark_program()
{
    sm85::Asm a(0x1000);
    begin(a);
    a.label("loop");
    a.inc_R(0x80);
    a.br("loop");
    return finish_image(a);
}

// A main menu in the shades of LCC 0x80 | 0x30 (4, 2, 1, 0): white except the two
// sampled points that the signature expects dark (offset 1400: shade 1, offset 1601:
// shade 0). When the stylus touches column 1 (x 16-31), row 2 (y 32-47), the program
// "starts the cartridge": it clears the menu and records the LCDC count in RAM.
inline std::vector<uint8_t> menu_program()
{
    using namespace sm85;
    Asm a(0x1000);
    begin(a);
    // y 7, x 0: byte 40 x 0 + 7 / 4 = 1, pixel 3 (bits 1-0), value 2 = shade 1.
    a.mov_r_i(0, 0x02);
    a.mov_pp_r(at_abs(0xA000 + 1), 0);
    // y 8, x 1: byte 40 + 2 = 42, pixel 0 (bits 7-6), value 3 = shade 0.
    a.mov_r_i(0, 0xC0);
    a.mov_pp_r(at_abs(0xA000 + 42), 0);
    a.mov_R_i(LCC, 0xB0);
    a.mov_sfr_i(IE0, 0x01);
    a.ei();
    a.label("poll");
    a.mov_sfr_i(P2, 0xFF);
    a.mov_sfr_i(P1, 0xF7); // column 1
    a.cmp_R_i(P0, 0xFB); // row 2 only
    a.br(cc::nz, "poll");
    a.mov_r_i(0, 0);
    a.mov_pp_r(at_abs(0xA000 + 1), 0);
    a.mov_R_R(RAM_MENU_TAPPED, RAM_FRAMES);
    a.label("started");
    a.br("started");

    a.label("lcdc");
    a.inc_R(RAM_FRAMES);
    a.iret();
    return finish_image(a, {{0x100E, "lcdc"}});
}

// Selects cartridge slot 0, maps its bank 32 (slot offset 256 KB) at CPU 0x2000 and
// copies the first byte there to RAM_CART.
enum : int { RAM_CART = 0x99 };
inline std::vector<uint8_t> cart_program()
{
    using namespace sm85;
    Asm a(0x1000);
    begin(a);
    a.mov_sfr_i(0x17, 0x40); // P3: slot 0
    a.mov_R_i(0x25, 32); // MMU1
    a.mov_r_pp(0, at_abs(0x2000));
    a.mov_R_r(RAM_CART, 0);
    a.label("stay");
    a.br("stay");
    return finish_image(a);
}

// Busy program: keeps every part of the console at work at once. A CPU loop writes an
// evolving pattern into video RAM page 1 and extended RAM, a DMA copies a block of it
// onto page 0 every pass, timers 0 and 1 and the clock timer interrupt, both wavetable
// channels and the noise play, and the LCDC handler flips the displayed page.
inline std::vector<uint8_t> busy_program()
{
    using namespace sm85;
    Asm a(0x1000);
    begin(a);
    // Sound: wave RAM, periods, levels, both channels and noise on.
    for (int i = 0; i < 16; i++)
        a.mov_R_i(0x60 + i, (i * 0x37 + 0x18) & 0xFF);
    for (int i = 0; i < 16; i++)
        a.mov_R_i(0x70 + i, (i * 0x5B + 0x81) & 0xFF);
    a.mov_R_i(SG0TH, 0x00);
    a.mov_R_i(SG0TL, 0x40);
    a.mov_R_i(SG1TH, 0x00);
    a.mov_R_i(SG1TL, 0x65);
    a.mov_R_i(SG2TH, 0x01);
    a.mov_R_i(SG2TL, 0x00);
    a.mov_R_i(SG0L, 0x1F);
    a.mov_R_i(SG1L, 0x14);
    a.mov_R_i(SG2L, 0x08);
    a.mov_R_i(SGC, 0x87);
    // Timers: 0 every 4 x 1024 cycles, 1 every 10 x 2048 cycles; clock timer each second.
    a.mov_R_i(TM0D, 4);
    a.mov_R_i(TM0C, 0x81);
    a.mov_R_i(TM1D, 10);
    a.mov_R_i(TM1C, 0x82);
    a.mov_R_i(CLKT, 0x80);
    // Display on, page 0; DMA from page 1 to page 0, 64 x 64 pixels, values as they are.
    a.mov_R_i(LCC, 0x80);
    a.mov_R_i(DMVP, 0x01);
    a.mov_R_i(DMX1, 0);
    a.mov_R_i(DMY1, 0);
    a.mov_R_i(DMDX, 63);
    a.mov_R_i(DMDY, 63);
    a.mov_R_i(DMY2, 16);
    a.mov_R_i(DMPL, 0xE4);
    // Interrupts: DMA, TIM0, LCDC; TIM1, CK.
    a.mov_sfr_i(IE0, 0xC1);
    a.mov_sfr_i(IE1, 0x50);
    a.movw_rr_i(2, 0xC000);
    a.movw_rr_i(4, 0xE100);
    a.mov_r_i(0, 1);
    a.mov_r_i(1, 0x5A);
    a.ei();

    a.label("main");
    a.mov_r_i(6, 0); // 256 pattern bytes per pass
    a.label("inner");
    a.add_r_r(0, 1); // r0 += r1; r1 = r1 rotated, xor r0
    a.rl_R(1);
    a.xor_r_r(1, 0);
    a.mov_pp_r(at_inc(2), 0);
    a.dbnz(6, "inner");
    a.cmpw_R_i(rr_address(2), 0xC000 + 8000);
    a.br(cc::c, "no_wrap"); // below the end: borrow
    a.movw_rr_i(2, 0xC000);
    a.label("no_wrap");
    // One byte of extended RAM per pass, walking 0xE100-0xE1FF.
    a.mov_pp_r(at(4), 0);
    a.inc_R(rr_address(4) + 1);
    // DMA to a moving column, run at the halt.
    a.mov_R_r(DMX2, 1);
    a.mov_R_i(DMC, 0x81);
    a.halt();
    a.jmp("main");

    a.label("tim0");
    a.inc_R(RAM_TIM0);
    a.iret();
    a.label("tim1");
    a.inc_R(RAM_TIM1);
    a.iret();
    a.label("dma");
    a.inc_R(RAM_DMA);
    a.iret();
    a.label("ck");
    a.inc_R(RAM_CK);
    a.iret();
    a.label("lcdc");
    a.inc_R(RAM_FRAMES);
    a.xor_R_i(LCC, 0x40);
    a.iret();
    return finish_image(a, {
                               {0x1000, "dma"},
                               {0x1002, "tim0"},
                               {0x100E, "lcdc"},
                               {0x1012, "tim1"},
                               {0x1016, "ck"},
                           });
}

// Copies every byte the UART receives into extended RAM, from 0xE000 on. Bytes still
// waiting in the core's receive queue are not part of a save state, so a run that ends
// with a queue full of them cannot replay the same extended RAM after a restore.
inline std::vector<uint8_t> receiver_program()
{
    using namespace sm85;
    Asm a(0x1000);
    begin(a);
    a.mov_R_i(URTC, 0x18);
    a.movw_rr_i(6, 0);
    a.label("wait");
    a.bbc_R(URTS, 0, "wait");
    a.mov_r_R(0, URTR);
    a.mov_pp_r(at_idx(6, 0xE000), 0);
    a.incw_R(rr_address(6));
    a.jmp("wait");
    return finish_image(a);
}

// The same run done in this process through the core's interface, in the order the
// headless program keeps, so that its files can be compared byte for byte.
struct ref_press {
    int frame;
    int mask;
};
struct ref_tap {
    int start, x, y, duration;
};
struct ref_script {
    int frames = 0;
    std::vector<ref_press> presses;
    std::vector<ref_tap> taps;
    int reset = -1;
    std::vector<uint8_t> nvram; // loaded before the reset when not empty
};
struct ref_result {
    bool loaded = false;
    std::vector<uint8_t> dump; // one 9,216-byte record per frame
    std::vector<int16_t> samples; // every sample of the run
    std::vector<uint8_t> shades; // the last picture
    std::vector<uint8_t> nvram; // the extended RAM at the end
};

inline ref_result reference_run(const std::string &bios_dir, const ref_script &script)
{
    ref_result r;
    char message[512];
    console_init();
    if (bios_load_files((bios_dir + "/internal.bin").c_str(), (bios_dir + "/external.bin").c_str(), message,
                        sizeof message) != 0)
        return r;
    r.loaded = true;
    console_set_audio_rate(48000.0);
    if (!script.nvram.empty())
        std::copy(script.nvram.begin(), script.nvram.end(), console_nvram());
    console_reset();
    console_reset_stats();
    console_set_serial_tx(nullptr, nullptr);
    int buttons = 0;
    std::vector<int16_t> chunk(8192);
    for (int f = 0; f < script.frames; f++) {
        for (const ref_press &p : script.presses)
            if (p.frame == f)
                buttons = p.mask;
        console_set_buttons(buttons);
        int x = 0, y = 0, down = 0;
        for (const ref_tap &t : script.taps)
            if (f >= t.start && f < t.start + t.duration) {
                x = t.x;
                y = t.y;
                down = 1;
            }
        if (f == script.reset)
            console_reset();
        console_set_stylus(x, y, down);
        console_run_frame();
        r.dump.insert(r.dump.end(), console_registers(), console_registers() + 1024);
        r.dump.insert(r.dump.end(), console_nvram(), console_nvram() + console_nvram_size());
        size_t n = audio_read_samples(chunk.data(), chunk.size());
        r.samples.insert(r.samples.end(), chunk.begin(), chunk.begin() + static_cast<long>(n));
    }
    r.shades.assign(console_frame_buffer(), console_frame_buffer() + CONSOLE_SHADE_BUFFER_SIZE);
    r.nvram.assign(console_nvram(), console_nvram() + console_nvram_size());
    console_unload_roms();
    return r;
}

} // namespace hlfw
