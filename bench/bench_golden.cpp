// Golden check and in-process speed of the core. Runs three synthetic firmwares through
// the core's interface and folds everything an outside observer can see into CRC-32s:
// the shade buffer after every frame, every audio sample, the register page, video RAM,
// extended RAM, the save-state image and the counters after every frame, and the bytes
// the UART hands to the transmit callback. A change that makes the core faster must
// leave every one of these numbers as it was; the expected values live in
// bench/golden_expected.txt and the program says "identical" or lists what differs.
// Then it times one firmware in this process (no program start, no file output; the
// busy one unless --firmware names another: busy, probe, mixed or halting) and reports
// frames per second and the multiple of real time, the median of several runs.
//
//   bench_golden [--frames N] [--runs N] [--firmware NAME] [--check-only | --no-check] [--expect FILE]
//                [--write-expect FILE]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/console_internal.h"
#include "core/crc32.h"
#include "core/cpu.h"
#include "core/images.h"
#include "core/savestate.h"
#include "support/files.h"
#include "support/sm85_asm.h"
#include "test_headless_firmware.h"

namespace {

// Running CRC over a sequence of blocks: each block's CRC is folded with the running value.
struct crc_chain {
    uint32_t value = 0;
    void add(const void *data, size_t size)
    {
        uint32_t block[2] = {value, crc32_compute(static_cast<const uint8_t *>(data), size)};
        value = crc32_compute(reinterpret_cast<const uint8_t *>(block), sizeof block);
    }
};

struct golden {
    crc_chain shades, audio, regs, vram, nvram, state, stats, serial;
    uint64_t samples = 0;
};

std::vector<uint8_t> tx_bytes;
void record_tx(uint8_t byte, void *)
{
    tx_bytes.push_back(byte);
}

// Exercises what the busy and probe firmwares leave out: a 16-bit stack pointer, moving
// register windows (through PS0 writes and MOV PS0), interrupts taken on the 16-bit
// stack, word arithmetic, MULT and DIV, decimal adjust, bit operations, a fast timer 0,
// DAC sound, the UART transmitter, writes to the window's bus mirror and to SPH/SPL/PS1
// by address, and firmware reads through a mapped window.
std::vector<uint8_t> mixed_program()
{
    using namespace sm85;
    using namespace hlfw;
    Asm a(0x1000);
    begin(a);
    a.mov_R_i(0x19, 0x40); // SYS: 16-bit stack pointer
    a.mov_R_i(0x1C, 0x03); // SPH
    a.mov_R_i(0x1D, 0x80); // SPL
    a.mov_R_i(0x26, 3); // MMU2: firmware bank 3 at 0x4000 (reads 0xFF: image too short)
    a.mov_R_i(0x25, 0); // MMU1: firmware bank 0 at 0x2000
    a.mov_R_i(SGC, 0x88); // DAC mode
    a.mov_R_i(TM0D, 3);
    a.mov_R_i(TM0C, 0x80); // 1-cycle tick: an interrupt every 300 cycles
    a.mov_R_i(TM0D, 100);
    a.mov_R_i(TM1D, 2);
    a.mov_R_i(TM1C, 0x81);
    a.mov_R_i(URTC, 0x18);
    a.mov_R_i(LCC, 0x90);
    a.mov_sfr_i(IE0, 0x49); // TIM0, UART, LCDC
    a.mov_sfr_i(IE1, 0x40); // TIM1
    a.movw_rr_i(2, 0xA000);
    a.movw_rr_i(4, 0x2000);
    a.mov_r_i(7, 0x11);
    a.ei();

    a.label("main");
    a.mov_ps0_i(0x08); // window 8 for the next instruction on
    a.mov_r_i(0, 0x12);
    a.mov_r_i(1, 0x34);
    a.add_r_r(0, 1);
    a.da_R(0);
    a.mov_R_i(0x1E, 0x20); // PS0 by address: window 0x20, mirror rewritten
    a.mov_r_pp(3, at_inc(4)); // firmware byte through window 1 (r4:r5 of window 0x20)
    a.mult_R_i(0x06, 13);
    a.div_R_i(0x06, 7);
    a.mov_R_i(0x1E, 0x00); // back to window 0
    a.mov_r_pp(1, at_inc(4));
    a.cmpw_R_i(rr_address(4), 0x2400);
    a.br(cc::c, "fw_ok");
    a.movw_rr_i(4, 0x2000);
    a.label("fw_ok");
    a.mov_pp_r(at_inc(2), 1);
    a.cmpw_R_i(rr_address(2), 0xA000 + 8000);
    a.br(cc::c, "v_ok");
    a.movw_rr_i(2, 0xA000);
    a.label("v_ok");
    a.push_R(0x06);
    a.pushw_R(0x02);
    a.call("sub");
    a.popw_R(0x0A);
    a.pop_R(0x0C);
    a.mov_R_R(SGDA, 0x0C);
    a.add_R_i(0x0C, 0x17);
    a.bset_R(0x81, 3);
    a.bbs_R(0x81, 3, "set");
    a.nop();
    a.label("set");
    a.xor_R_i(0x81, 0x0F);
    a.mov_R_i(0x1F, 0x01); // PS1 by address: all flags clear, interrupts on
    a.inc_R(0x9B); // a byte out every 256 passes
    a.br(cc::nz, "busy");
    a.add_r_r(7, 0);
    a.mov_R_r(URTT, 7);
    a.label("busy");
    a.incw_R(0x84);
    // Timer registers rewritten while the timers run; the running counts kept in RAM.
    a.mov_R_R(0x88, TM0D);
    a.mov_R_R(0x89, TM1D);
    a.mov_R_R(0x8A, CLKT);
    a.bbc_R(0x85, 0, "timers_kept");
    a.mov_R_i(TM1D, 3);
    a.bbc_R(0x85, 4, "timers_kept");
    a.mov_R_i(TM1C, 0x81);
    a.mov_R_i(CLKT, 0x80);
    a.label("timers_kept");
    a.jmp("main");

    a.label("sub");
    a.mov_r_i(0, 0x5A);
    a.rl_R(0x00);
    a.sll_R(0x0D);
    a.swap_R(0x0D);
    a.addw_R_i(0x82, 0x1357);
    a.ret();

    a.label("tim0");
    a.inc_R(RAM_TIM0);
    a.iret();
    a.label("tim1");
    a.inc_R(RAM_TIM1);
    a.iret();
    a.label("uart");
    a.inc_R(0x9A);
    a.iret();
    a.label("lcdc");
    a.inc_R(RAM_FRAMES);
    a.xor_R_i(LCC, 0x40);
    a.iret();
    return finish_image(a, {{0x1002, "tim0"}, {0x1008, "uart"}, {0x100E, "lcdc"}, {0x1012, "tim1"}});
}

// Spends most of its time halted: waits for timer 0, the clock timer and the LCDC
// interrupt with sound playing and the UART sending, sometimes with a DMA transfer
// pending at the halt and sometimes halted with interrupts disabled (a raised request
// still ends the halt).
std::vector<uint8_t> halting_program()
{
    using namespace sm85;
    using namespace hlfw;
    Asm a(0x1000);
    begin(a);
    for (int i = 0; i < 16; i++)
        a.mov_R_i(0x60 + i, (i * 0x29 + 0x31) & 0xFF);
    a.mov_R_i(SG0TL, 0x23);
    a.mov_R_i(SG2TH, 0x00);
    a.mov_R_i(SG2TL, 0x90);
    a.mov_R_i(SG0L, 0x1A);
    a.mov_R_i(SG2L, 0x0B);
    a.mov_R_i(SGC, 0x85);
    a.mov_R_i(TM0D, 7);
    a.mov_R_i(TM0C, 0x81);
    a.mov_R_i(CLKT, 0x80);
    a.mov_R_i(URTC, 0x18);
    a.mov_R_i(LCC, 0xA0);
    a.mov_R_i(DMVP, 0x02);
    a.mov_R_i(DMDX, 31);
    a.mov_R_i(DMDY, 20);
    a.mov_R_i(DMPL, 0x1B);
    a.mov_sfr_i(IE0, 0xC1);
    a.mov_sfr_i(IE1, 0x10);
    a.ei();
    a.label("main");
    a.inc_R(0x80);
    a.mov_R_R(DMX2, 0x80);
    a.bbc_R(0x80, 2, "no_dma");
    a.mov_R_i(DMC, 0x81);
    a.label("no_dma");
    a.bbc_R(0x80, 3, "plain");
    a.di();
    a.halt();
    a.ei();
    a.jmp("main");
    a.label("plain");
    a.halt();
    a.jmp("main");

    a.label("tim0");
    a.inc_R(RAM_TIM0);
    a.iret();
    a.label("dma");
    a.inc_R(RAM_DMA);
    a.iret();
    a.label("ck");
    a.inc_R(RAM_CK);
    a.iret();
    a.label("lcdc");
    a.inc_R(RAM_FRAMES);
    a.mov_r_R(0, RAM_FRAMES);
    a.and_R_i(0x00, 0x3F); // timer 0 paces the UART: a byte takes about 29 frames
    a.br(cc::nz, "lcdc_end");
    a.mov_R_r(URTT, 1);
    a.inc_R(0x01);
    a.label("lcdc_end");
    a.iret();
    return finish_image(a, {{0x1000, "dma"}, {0x1002, "tim0"}, {0x100E, "lcdc"}, {0x1016, "ck"}});
}

bool load(const std::string &dir, const std::vector<uint8_t> &firmware)
{
    char message[512];
    if (firmware.size() != 4096 || !hlfw::write_firmware(dir, firmware))
        return false;
    console_init();
    if (bios_load_files((dir + "/internal.bin").c_str(), (dir + "/external.bin").c_str(), message, sizeof message) !=
        0) {
        std::fprintf(stderr, "bench_golden: %s\n", message);
        return false;
    }
    console_set_audio_rate(48000.0);
    console_reset();
    console_reset_stats();
    tx_bytes.clear();
    console_set_serial_tx(record_tx, nullptr);
    return true;
}

// Runs the loaded firmware for the frames with a fixed script of buttons, stylus and
// serial input, and a save-state round trip in the middle.
golden run_golden(int frames)
{
    golden g;
    std::vector<int16_t> chunk(32768);
    std::vector<uint8_t> image(savestate_size());
    std::vector<uint8_t> saved(savestate_size());
    for (int f = 0; f < frames; f++) {
        console_set_buttons((f / 7) % 3 == 0 ? 0 : (1 << (f % 12)));
        console_set_stylus((f * 37) % 200, (f * 13) % 160, (f / 5) % 2);
        if (f % 10 == 3) {
            const uint8_t bytes[3] = {static_cast<uint8_t>(f), 0x41, 0x0D};
            serial_rx_push(bytes, sizeof bytes);
        }
        if (f == frames / 2)
            savestate_write(saved.data(), saved.size());
        if (f == frames / 2 + 5)
            savestate_read(saved.data(), saved.size());
        console_run_frame();
        g.shades.add(console_frame_buffer(), CONSOLE_SHADE_BUFFER_SIZE);
        size_t n = audio_read_samples(chunk.data(), chunk.size());
        g.samples += n;
        g.audio.add(chunk.data(), n * sizeof(int16_t));
        g.regs.add(console_registers(), 1024);
        savestate_write(image.data(), image.size());
        g.vram.add(image.data() + SAVESTATE_HEADER_SIZE + 1024, 16384);
        g.nvram.add(console_nvram(), console_nvram_size());
        g.state.add(image.data(), image.size());
        console_stats st;
        console_get_stats(&st);
        g.stats.add(&st, sizeof st);
    }
    g.serial.add(tx_bytes.data(), tx_bytes.size());
    return g;
}

// The blitter over many pseudo-random set-ups (every mode, direction, transparency,
// palette, line length, page and start), each on pseudo-random video and extended RAM;
// folds the two areas after each transfer.
std::string dma_golden(int transfers)
{
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 24;
    };
    crc_chain areas;
    uint8_t *rp = console_registers();
    for (int t = 0; t < transfers; t++) {
        if (t % 16 == 0) {
            for (size_t i = 0; i < sizeof console_record.vram; i++)
                console_record.vram[i] = static_cast<uint8_t>(next());
            for (size_t i = 0; i < sizeof console_record.extended_ram; i++)
                console_record.extended_ram[i] = static_cast<uint8_t>(next());
        }
        rp[0x31] = static_cast<uint8_t>(next() & 0x20); // LCDH: 40 or 50-byte lines
        for (int r = 0x35; r <= 0x3B; r++)
            rp[r] = static_cast<uint8_t>(next());
        if (t % 3 != 0) { // mostly smaller blits
            rp[0x37] &= 0x3F;
            rp[0x38] &= 0x3F;
        }
        rp[0x3C] = static_cast<uint8_t>(next() & 0x1F); // DMBR: firmware or no cartridge
        rp[0x3D] = static_cast<uint8_t>(next() & 3); // DMVP
        rp[0x34] = static_cast<uint8_t>(0x80 | (next() & 0x1F)); // DMC
        dma_run();
        areas.add(console_record.vram, sizeof console_record.vram);
        areas.add(console_record.extended_ram, sizeof console_record.extended_ram);
    }
    char line[96];
    std::snprintf(line, sizeof line, "dma transfers %d areas %08x", transfers, areas.value);
    return line;
}

std::string golden_line(const char *name, const std::vector<uint8_t> &firmware, const golden &g)
{
    char line[320];
    std::snprintf(
        line, sizeof line,
        "%s firmware %08x shades %08x audio %08x samples %llu regs %08x vram %08x nvram %08x state %08x stats %08x "
        "serial %08x",
        name, crc32_compute(firmware.data(), firmware.size()), g.shades.value, g.audio.value,
        static_cast<unsigned long long>(g.samples), g.regs.value, g.vram.value, g.nvram.value, g.state.value,
        g.stats.value, g.serial.value);
    return line;
}

std::string default_expect_path()
{
    // The build passes the absolute path: __FILE__ can be relative to the build folder.
#ifdef PONDREL_GOLDEN_EXPECTED
    return PONDREL_GOLDEN_EXPECTED;
#else
    std::string here(__FILE__);
    size_t slash = here.rfind('/');
    return (slash == std::string::npos ? std::string(".") : here.substr(0, slash)) + "/golden_expected.txt";
#endif
}

} // namespace

int main(int argc, char **argv)
{
    int frames = 3000;
    int runs = 5;
    bool check_only = false;
    bool no_check = false;
    std::string expect = default_expect_path();
    std::string write_expect;
    std::string timed = "busy";
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--check-only") == 0)
            check_only = true;
        else if (std::strcmp(argv[i], "--no-check") == 0)
            no_check = true;
        else if (i + 1 < argc && std::strcmp(argv[i], "--frames") == 0)
            frames = std::atoi(argv[++i]);
        else if (i + 1 < argc && std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[++i]);
        else if (i + 1 < argc && std::strcmp(argv[i], "--firmware") == 0)
            timed = argv[++i];
        else if (i + 1 < argc && std::strcmp(argv[i], "--expect") == 0)
            expect = argv[++i];
        else if (i + 1 < argc && std::strcmp(argv[i], "--write-expect") == 0)
            write_expect = argv[++i];
    }
    if (frames < 1 || runs < 1) {
        std::fprintf(stderr, "bench_golden: --frames and --runs must be at least 1\n");
        return 2;
    }

    const testfs::scoped_dir scratch("bench-golden");
    const std::string &dir = scratch.path;
    struct firmware_case {
        const char *name;
        std::vector<uint8_t> image;
        int frames;
    };
    const firmware_case cases[] = {
        {"busy", hlfw::busy_program(), 600},
        {"probe", hlfw::probe_program(), 300},
        {"mixed", mixed_program(), 300},
        {"halting", halting_program(), 300},
    };
    std::string lines;
    for (const firmware_case &c : cases) {
        if (no_check)
            break;
        if (!load(dir, c.image)) {
            std::fprintf(stderr, "bench_golden: cannot load the %s firmware\n", c.name);
            return 1;
        }
        std::string line = golden_line(c.name, c.image, run_golden(c.frames));
        if (getenv("GOLDEN_DEBUG")) {
            for (int k = 0x80; k < 0xA0; k++)
                std::printf("%02x ", console_registers()[k]);
            console_stats st;
            console_get_stats(&st);
            std::printf(" urt %02x %02x %02x %02x", console_registers()[0x2B], console_registers()[0x2C],
                        console_registers()[0x2D], console_registers()[0x2E]);
            std::printf(" pc %04x sp %04x tx %zu cycles %llu halted %llu frames %u dma %u\n", cpu_pc(),
                        cpu_get_state()->sp, tx_bytes.size(), (unsigned long long)st.cycles,
                        (unsigned long long)st.halted_cycles, st.frames, st.dma_runs);
        }
        std::printf("%s\n", line.c_str());
        lines += line + "\n";
        console_unload_roms();
    }
    if (!no_check) {
        if (!load(dir, hlfw::busy_program())) {
            std::fprintf(stderr, "bench_golden: cannot load the busy firmware\n");
            return 1;
        }
        std::string line = dma_golden(3000);
        std::printf("%s\n", line.c_str());
        lines += line + "\n";
        console_unload_roms();
    }
    int status = 0;
    if (no_check) {
        std::printf("golden: not checked\n");
    } else if (!write_expect.empty()) {
        testfs::write_file(write_expect, std::vector<uint8_t>(lines.begin(), lines.end()));
        std::printf("golden: written to %s\n", write_expect.c_str());
    } else {
        std::vector<uint8_t> want = testfs::read_file(expect);
        if (want.empty()) {
            std::printf("golden: no expected values at %s\n", expect.c_str());
            status = 1;
        } else if (std::string(want.begin(), want.end()) == lines) {
            std::printf("golden: identical\n");
        } else {
            std::printf("golden: DIFFERS from %s\n", expect.c_str());
            status = 1;
        }
    }
    if (check_only) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        return status;
    }

    const firmware_case *chosen = nullptr;
    for (const firmware_case &c : cases)
        if (timed == c.name)
            chosen = &c;
    if (!chosen) {
        std::fprintf(stderr, "bench_golden: no firmware named %s (busy, probe, mixed, halting)\n", timed.c_str());
        return 2;
    }
    if (!load(dir, chosen->image))
        return 1;
    std::vector<int16_t> chunk(32768);
    std::vector<double> fps;
    for (int r = 0; r < runs; r++) {
        console_reset();
        const auto start = std::chrono::steady_clock::now();
        for (int f = 0; f < frames; f++) {
            console_run_frame();
            audio_read_samples(chunk.data(), chunk.size());
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        fps.push_back(frames / seconds);
        std::printf("run %d: %d frames in %.3f s = %.0f frames/s\n", r + 1, frames, seconds, fps.back());
    }
    const double refresh = console_refresh_rate();
    console_unload_roms();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::sort(fps.begin(), fps.end());
    const double median = fps[fps.size() / 2];
    std::printf("%s median: %.0f frames/s = %.1fx real time (console at %.3f Hz), %d runs of %d frames, in process\n",
                chosen->name, median, median / refresh, refresh, runs, frames);
    return status;
}
