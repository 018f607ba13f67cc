// The console record, its interface, and the bus: reset values, settings, the serial
// queue, banking, the keypad and stylus matrix and the frame budget.
#include <cmath>

#include "console_fixture.h"

using namespace console_test;

namespace {

class Core : public ConsoleTest { };

TEST_F(Core, RecordHasItsFixedSize)
{
    EXPECT_EQ(sizeof(console_state), 25772u);
}

TEST_F(Core, ResetLeavesTheDocumentedValues)
{
    sm85::Asm a = firmware();
    load_spinning(a);
    memset(console_record.extended_ram, 0x5A, CONSOLE_NVRAM_SIZE);
    memset(console_record.vram, 0x33, CONSOLE_VRAM_SIZE);
    console_record.register_page[0x200] = 0x77;
    console_reset();

    const console_state &s = console_record;
    for (uint32_t i = 0; i < CONSOLE_NVRAM_SIZE; i++)
        ASSERT_EQ(s.extended_ram[i], 0x5A) << i;
    for (uint32_t i = 0; i < CONSOLE_VRAM_SIZE; i++)
        ASSERT_EQ(s.vram[i], 0) << i;

    // Registers written by the CPU reset through the bus, with their side effects.
    struct {
        uint16_t address;
        uint8_t value;
    } regs[] =
        {
            {REG_IE0, 0},     {REG_IE1, 0},     {REG_IR0, 0},  {REG_IR1, 0},  {REG_P0, 0xFF},
            {REG_P1, 0xFF},   {REG_P2, 0xFF},   {REG_P3, 0},   {REG_SYS, 0},  {REG_CKC, 0},
            {REG_PS1, 0},     {REG_URTT, 0xFF}, {REG_URTS, 0}, // the bus stores nothing there
            {REG_WDTC, 0x38}, {REG_LCC, 0},     {REG_LCDH, 0}, {REG_LCDV, 0}, {0x200, 0},
        };
    for (auto &r : regs)
        EXPECT_EQ(s.register_page[r.address], r.value) << std::hex << r.address;

    EXPECT_EQ(s.selected_slot, 255);
    EXPECT_EQ(s.lcc_copy, 0xB0);
    EXPECT_EQ(s.lcdh_copy, 0x07);
    EXPECT_EQ(s.lcdv_copy, 0x27);
    EXPECT_EQ(s.cycles_per_frame, 82287u);
    EXPECT_DOUBLE_EQ(console_refresh_rate(), 4915200.0 / 82287.0);
    EXPECT_EQ(s.noise_lfsr, 0x7FFF);
    EXPECT_EQ(s.dac_level, 0x80);
    EXPECT_EQ(s.sg0_index, 64);
    EXPECT_EQ(s.sg1_index, 64);
    EXPECT_EQ(s.sg0_sample, 8);
    EXPECT_EQ(s.sg1_sample, 8);
    EXPECT_EQ(s.sg0_step, 4915200u);
    EXPECT_EQ(s.sg1_step, 4915200u);
    for (int w = 0; w < 8; w++)
        EXPECT_EQ(s.bank_source[w], 0);
    for (int w = 0; w < 5; w++)
        EXPECT_EQ(s.bank_offset[w], 0u);

    const uint8_t *shades = console_frame_buffer();
    for (uint32_t i = 0; i < CONSOLE_SHADE_BUFFER_SIZE; i++)
        ASSERT_EQ(shades[i], 4);
}

TEST_F(Core, ResetScansTheKeypadThroughTheBus)
{
    sm85::Asm a = firmware();
    load(a);
    // D and power are read on the all-high scan that the P2 reset write makes.
    console_set_buttons(CONSOLE_BUTTON_D | CONSOLE_BUTTON_POWER);
    console_reset();
    EXPECT_EQ(reg(REG_P0), 0xFC);
    EXPECT_EQ(reg(REG_P1), 0xFF);
}

TEST_F(Core, ResetEmptiesQueueAndRingButKeepsCallbackAndStats)
{
    sm85::Asm a = firmware();
    load_spinning(a);
    static int calls;
    calls = 0;
    console_set_serial_tx([](uint8_t, void *) { calls++; }, nullptr);
    uint8_t bytes[100] = {};
    serial_rx_push(bytes, sizeof bytes);
    console_run_frame();
    int16_t samples[8];
    ASSERT_GT(console_counters.frames, 0u);
    console_reset();
    EXPECT_EQ(serial_rx_space(), 65535u);
    EXPECT_EQ(audio_read_samples(samples, 8), 0u);
    EXPECT_EQ(console_outside.tx_callback != nullptr, true);
    console_stats st;
    console_get_stats(&st);
    EXPECT_EQ(st.frames, 1u);
    console_reset_stats();
    console_get_stats(&st);
    EXPECT_EQ(st.frames, 0u);
    EXPECT_EQ(st.cycles, 0u);
}

TEST_F(Core, SettingsAreClampedOrIgnored)
{
    console_set_cpu_clock(0);
    EXPECT_EQ(console_cpu_clock(), 1000000u);
    console_set_cpu_clock(30000000);
    EXPECT_EQ(console_cpu_clock(), 20000000u);
    console_set_cpu_clock(5529600);
    EXPECT_EQ(console_cpu_clock(), 5529600u);

    EXPECT_EQ(console_set_refresh_override(-5), 0.0);
    EXPECT_EQ(console_set_refresh_override(NAN), 0.0);
    EXPECT_EQ(console_set_refresh_override(75.5), 75.5);

    console_set_audio_rate(1000);
    EXPECT_EQ(console_outside.audio_rate, 48000.0);
    console_set_audio_rate(1000.5);
    EXPECT_EQ(console_outside.audio_rate, 1000.5);
    console_set_audio_rate(INFINITY);
    console_set_audio_rate(NAN);
    EXPECT_EQ(console_outside.audio_rate, 1000.5);

    console_set_stylus(-3, 500, 7);
    EXPECT_EQ(console_outside.stylus_x, 0);
    EXPECT_EQ(console_outside.stylus_y, 159);
    EXPECT_EQ(console_outside.stylus_down, 1);
    console_set_stylus(250, -1, 0);
    EXPECT_EQ(console_outside.stylus_x, 199);
    EXPECT_EQ(console_outside.stylus_y, 0);
    EXPECT_EQ(console_outside.stylus_down, 0);

    EXPECT_EQ(console_nvram(), console_record.extended_ram);
    EXPECT_EQ(console_nvram_size(), 8192u);
    EXPECT_EQ(console_registers(), console_record.register_page);
}

TEST_F(Core, SerialQueueHoldsAtMost65535Bytes)
{
    EXPECT_EQ(serial_rx_space(), 65535u);
    EXPECT_EQ(serial_rx_push(nullptr, 0), 0u);
    std::vector<uint8_t> bytes(70000);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (uint8_t)i;
    EXPECT_EQ(serial_rx_push(bytes.data(), bytes.size()), 65535u);
    EXPECT_EQ(serial_rx_space(), 0u);
    EXPECT_EQ(serial_rx_push(bytes.data(), 1), 0u);
}

TEST_F(Core, AudioReadWithZeroMaxLeavesTheRing)
{
    sm85::Asm a = firmware();
    load_spinning(a);
    console_run_frame();
    int16_t buf[4];
    EXPECT_EQ(audio_read_samples(buf, 0), 0u);
    size_t total = 0;
    int16_t big[2048];
    while (size_t got = audio_read_samples(big, 100))
        total += got;
    // One sample per 102.4 cycles at 48 kHz and the default clock.
    EXPECT_EQ(total, (size_t)(console_counters.cycles * 48000 / 4915200));
}

TEST_F(Core, WithoutFirmwareAFrameOnlyBlanksTheShades)
{
    console_reset();
    console_shades[5] = 0;
    console_run_frame();
    for (uint32_t i = 0; i < CONSOLE_SHADE_BUFFER_SIZE; i++)
        ASSERT_EQ(console_frame_buffer()[i], 4);
    EXPECT_EQ(console_counters.frames, 0u);
    EXPECT_EQ(console_counters.cycles, 0u);
    EXPECT_EQ(reg(REG_IR0), 0);
}

TEST_F(Core, UnloadFreesImagesAndStopsFrames)
{
    sm85::Asm a = firmware();
    load(a);
    insert_cart(0, [](uint32_t) { return 0x11; });
    console_unload_roms();
    EXPECT_EQ(console_images.external_image, nullptr);
    EXPECT_EQ(console_images.cart_slots[0], nullptr);
    EXPECT_EQ(console_images.bios_loaded, 0);
    console_run_frame();
    EXPECT_EQ(console_counters.frames, 0u);
}

// ---- memory map and banking

TEST_F(Core, MemoryMapReadsAndWrites)
{
    sm85::Asm a = firmware();
    std::vector<uint8_t> ext(CONSOLE_EXTERNAL_IMAGE_SIZE);
    for (size_t i = 0; i < ext.size(); i++)
        ext[i] = (uint8_t)(i * 7 + (i >> 13));
    load(a, ext);
    console_images.internal_image[0x123] = 0x9C;

    bus_write(0x0200, 0x42);
    EXPECT_EQ(bus_read(0x0200), 0x42);
    bus_write(0x0500, 0x42);
    EXPECT_EQ(bus_read(0x0500), 0);
    EXPECT_EQ(bus_read(0x1123), 0x9C);
    bus_write(0x1123, 0);
    EXPECT_EQ(bus_read(0x1123), 0x9C);
    // Windows start on firmware bank 0.
    EXPECT_EQ(bus_read(0x2000), ext[0]);
    EXPECT_EQ(bus_read(0x9FFF), ext[0x1FFF]);
    bus_write(0x2000, 0);
    EXPECT_EQ(bus_read(0x2000), ext[0]);
    // Video RAM is write-only.
    console_outside.vram_written = 0;
    bus_write(0xA010, 0x5A);
    bus_write(0xDFFF, 0xA5);
    EXPECT_EQ(console_record.vram[0x10], 0x5A);
    EXPECT_EQ(console_record.vram[0x3FFF], 0xA5);
    EXPECT_EQ(bus_read(0xA010), 0);
    EXPECT_EQ(console_outside.vram_written, 1);
    bus_write(0xE000, 1);
    bus_write(0xFFFF, 2);
    EXPECT_EQ(bus_read(0xE000), 1);
    EXPECT_EQ(bus_read(0xFFFF), 2);
    EXPECT_EQ(console_record.extended_ram[8191], 2);

    // MMU2 = 5 maps 0x4000 to external offset 40,960.
    bus_write(REG_MMU2, 5);
    EXPECT_EQ(bus_read(0x4000), ext[40960]);
    EXPECT_EQ(bus_read(0x5FFF), ext[40960 + 0x1FFF]);
    EXPECT_EQ(reg(REG_MMU2), 5);
    bus_write(REG_MMU4, 31);
    EXPECT_EQ(bus_read(0x8000), ext[31 * 8192]);
    bus_write(REG_MMU0, 9);
    EXPECT_EQ(reg(REG_MMU0), 9);
    EXPECT_EQ(bus_read(0x0000 + REG_MMU0), 9);
}

TEST_F(Core, CartridgeBanksFollowTheSlotSelectedAtMappingTime)
{
    sm85::Asm a = firmware();
    load(a);
    insert_cart(0, [](uint32_t i) { return (uint8_t)(i >> 13); }); // bank number
    insert_cart(1, [](uint32_t i) { return (uint8_t)(0x80 | (i >> 13)); });

    // No slot selected: a cartridge bank leaves the window as it was.
    bus_write(REG_MMU1, 40);
    EXPECT_EQ(console_record.bank_source[1], 0);
    EXPECT_EQ(reg(REG_MMU1), 40);

    bus_write(REG_P3, 0x40); // slot 0
    EXPECT_EQ(console_record.selected_slot, 0);
    bus_write(REG_MMU1, 40);
    EXPECT_EQ(console_record.bank_source[1], 1);
    EXPECT_EQ(console_record.bank_offset[1], 40u * 8192);
    EXPECT_EQ(bus_read(0x2000), 40);
    EXPECT_EQ(bus_read(0x3FFF), 40);

    bus_write(REG_P3, 0x80); // slot 1: only later mappings change
    bus_write(REG_MMU3, 100);
    EXPECT_EQ(bus_read(0x2000), 40);
    EXPECT_EQ(bus_read(0x6000), 0x80 | 100);
    EXPECT_EQ(console_record.bank_source[3], 2);

    // Unloaded slot: its windows read 0xFF, and it cannot be selected.
    free(console_images.cart_slots[1]);
    console_images.cart_slots[1] = nullptr;
    console_remap();
    EXPECT_EQ(bus_read(0x6000), 0xFF);
    EXPECT_EQ(bus_read(0x7ABC), 0xFF);
    bus_write(REG_P3, 0x80);
    EXPECT_EQ(console_record.selected_slot, 255);
    bus_write(REG_MMU1, 41);
    EXPECT_EQ(bus_read(0x2000), 40);

    // 00 and 11 select nothing.
    bus_write(REG_P3, 0xC0);
    EXPECT_EQ(console_record.selected_slot, 255);
    bus_write(REG_P3, 0x00);
    EXPECT_EQ(console_record.selected_slot, 255);
}

TEST_F(Core, FirmwareReadsACartridgeWindowIntoRam)
{
    sm85::Asm a = firmware();
    a.mov_R_i(REG_P3, 0x40);
    a.mov_R_i(REG_MMU4, 33);
    a.movw_rr_i(0, 0x8000 + 0x123);
    a.mov_r_pp(2, sm85::at(0));
    a.mov_R_r(0x90, 2);
    a.movw_rr_i(0, 0x2000); // window 1 still on firmware bank 0
    a.mov_r_pp(2, sm85::at(0));
    a.mov_R_r(0x91, 2);
    std::vector<uint8_t> ext = {0xE7};
    insert_cart(0, [](uint32_t i) { return (uint8_t)((i >> 13) ^ (i & 0xFF)); });
    load_spinning(a, ext);
    ASSERT_TRUE(run_to(a, "spin"));
    EXPECT_EQ(reg(0x90), (uint8_t)(33 ^ 0x23));
    EXPECT_EQ(reg(0x91), 0xE7);
}

// Every byte of code is fetched from where it lies at the time, in a frame and step by
// step: an instruction whose bytes run from the internal image's last page into window
// 1 takes each from its own memory, and code in window 1 that maps another bank into it
// goes on with the new bank's next instruction.
TEST_F(Core, CodeIsFetchedFromWhereItLiesNow)
{
    struct program {
        const char *what;
        sm85::Asm a;
        std::vector<uint8_t> ext;
        int steps;
        uint8_t r90;
    };
    const auto across = [] {
        program p{"an instruction across the image's end", firmware(), {}, 4, 0x5A};
        p.a.mov_R_i(REG_MMU1, 0);
        p.a.jmp(0x1FFE);
        p.a.org(0x1F90);
        p.a.label("done");
        p.a.br("done");
        p.a.org(0x1FFE);
        p.a.db({0x58, 0x5A}); // MOV R,#0x5A: its register byte is window 1's first
        p.a.org(0x1FA0); // for what load adds
        sm85::Asm ext(0x2000);
        ext.db(0x90);
        ext.jmp(0x1F90);
        p.ext = ext.image(16);
        return p;
    };
    const auto remapped = [] {
        program p{"code mapping another bank in under it", firmware(), std::vector<uint8_t>(2 * 8192, 0xFF), 6, 0x11};
        p.a.mov_R_i(REG_MMU1, 0);
        p.a.jmp(0x2000);
        p.a.label("done");
        p.a.br("done");
        for (const uint8_t bank : {0, 1}) {
            sm85::Asm b(0x2000);
            b.mov_R_i(REG_MMU1, 1);
            b.mov_R_i(0x90, bank == 0 ? 0x22 : 0x11);
            b.jmp(p.a.addr("done"));
            const std::vector<uint8_t> code = b.image(16);
            std::copy(code.begin(), code.end(), p.ext.begin() + bank * 8192);
        }
        return p;
    };
    for (const bool stepped : {false, true}) {
        for (program p : {across(), remapped()}) {
            SCOPED_TRACE(testing::Message() << p.what << (stepped ? ", step by step" : ", in a frame"));
            SetUp();
            load(p.a, p.ext);
            if (stepped)
                steps(p.steps);
            else
                console_run_frame();
            EXPECT_EQ(cpu_pc(), p.a.addr("done"));
            EXPECT_EQ(reg(0x90), p.r90);
        }
    }
}

// Within one frame the CPU carries SYS and the stack pointer from step to step: after
// SYS drops the 16-bit stack pointer, the next step uses the low byte alone, as it would
// after loading it from the bus.
TEST_F(Core, StackPointerNarrowedBySysKeepsOnlyItsLowByte)
{
    sm85::Asm a = firmware();
    a.mov_R_i(REG_SYS, 0x40);
    a.mov_R_i(REG_SPH, 0x03);
    a.mov_R_i(REG_SPL, 0x80);
    a.mov_R_i(0x80, 0x11);
    a.movw_rr_i(0, 0x0380);
    a.mov_r_i(2, 0x22);
    a.mov_pp_r(sm85::at(0), 2);
    a.mov_R_i(REG_SYS, 0x00);
    a.pop_R(0x90);
    load_spinning(a);
    console_run_frame();
    EXPECT_EQ(cpu_pc(), a.addr("spin"));
    EXPECT_EQ(reg(0x90), 0x11);
    EXPECT_EQ(reg(REG_SPL), 0x81);
}

// An instruction that moves the stack pointer and reads SPL or SPH on the way sees the
// value its step began with; the moved pointer is stored once it is done.
TEST_F(Core, StackInstructionsReadTheStackPointerAsTheStepBegan)
{
    sm85::Asm a = firmware();
    a.mov_R_i(REG_SYS, 0x40);
    a.mov_R_i(REG_SPH, 0x03);
    a.mov_R_i(REG_SPL, 0x00);
    a.pushw_R(REG_SPH); // 0x02FF <- SPL, 0x02FE <- SPH
    a.mov_R_i(REG_SYS, 0x00);
    a.mov_R_i(REG_SPL, 0x90);
    a.push_R(REG_SPL); // 0x8F <- SPL
    load_spinning(a);
    console_run_frame();
    EXPECT_EQ(cpu_pc(), a.addr("spin"));
    EXPECT_EQ(reg(0x2FF), 0x00);
    EXPECT_EQ(reg(0x2FE), 0x03);
    EXPECT_EQ(reg(0x8F), 0x90);
    EXPECT_EQ(reg(REG_SPL), 0x8F);
}

// A stack pointer for the stack tests: 16-bit, or 8-bit in page 0.
struct StackCase {
    bool sp16;
    uint16_t sp;
};

// Firmware whose LCDC handler is "lcdc", starting with the case's stack pointer (SPH 0x77
// with an 8-bit one, which ignores it).
static sm85::Asm firmware_on_stack(const StackCase &c)
{
    sm85::Asm a = firmware({{IRQ_LCDC, "lcdc"}});
    if (c.sp16)
        a.mov_R_i(REG_SYS, 0x40);
    a.mov_R_i(REG_SPH, c.sp16 ? c.sp >> 8 : 0x77);
    a.mov_R_i(REG_SPL, c.sp & 0xFF);
    return a;
}

// Interrupt entry stores pc and PS1 below the stack pointer, wherever the three bytes
// fall. A 16-bit stack: within one page of plain memory, across two pages, or into
// video RAM. An 8-bit stack lies in page 0 and wraps there: page-0 RAM, across the
// wrap, register page bytes that only store, or the register window; SPH stays.
TEST_F(Core, InterruptEntryPushesBelowTheStackPointer)
{
    const StackCase cases[] = {{true, 0x0303}, {true, 0x0302}, {true, 0x0301}, {true, 0x0300}, {true, 0x0103},
                               {true, 0x0101}, {true, 0xE003}, {true, 0xE002}, {true, 0xE000}, {false, 0x83},
                               {false, 0x80},  {false, 0x01},  {false, 0x00},  {false, 0x23},  {false, 0x02}};
    for (const StackCase &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.sp << (c.sp16 ? " 16-bit" : " 8-bit"));
        SetUp();
        sm85::Asm a = firmware_on_stack(c);
        a.mov_R_i(REG_IE0, 0x01);
        a.mov_R_i(REG_PS1, 0xA1); // C, S and interrupts on: the frame end's LCDC is taken
        a.label("spin");
        a.br("spin");
        a.label("lcdc");
        a.br("lcdc");
        load(a);
        ASSERT_TRUE(run_to(a, "lcdc", 20));
        // The byte k below the stack pointer, wrapping within page 0 on an 8-bit stack.
        auto below = [&c](unsigned k) -> uint8_t {
            const console_state &s = console_record;
            const uint16_t address = c.sp16 ? (uint16_t)(c.sp - k) : (uint8_t)(c.sp - k);
            if (address < 0x400)
                return s.register_page[address];
            if (address >= 0xE000)
                return s.extended_ram[address - 0xE000];
            return s.vram[address - 0xA000];
        };
        const uint16_t spin = a.addr("spin");
        EXPECT_EQ(below(1), spin & 0xFF);
        EXPECT_EQ(below(2), spin >> 8);
        EXPECT_EQ(below(3), 0xA1);
        if (c.sp16) {
            EXPECT_EQ(reg(REG_SPH) << 8 | reg(REG_SPL), c.sp - 3);
        } else {
            EXPECT_EQ(reg(REG_SPL), (uint8_t)(c.sp - 3));
            EXPECT_EQ(reg(REG_SPH), 0x77);
        }
        EXPECT_EQ(reg(REG_PS1), 0xA0);
        EXPECT_EQ(irq_taken_count[IRQ_LCDC], 1u);
    }
}

// CALL, RET and IRET with the stack pointer at and around a page's edges: each comes
// back where it was called or interrupted with the stack pointer and the flags it left.
TEST_F(Core, CallsAndInterruptsReturnAcrossPageEdges)
{
    const StackCase cases[] = {{true, 0x0304}, {true, 0x0303}, {true, 0x0302}, {true, 0x0301},
                               {true, 0x0300}, {true, 0x0202}, {true, 0x01FF}, {true, 0xE101},
                               {true, 0xE100}, {false, 0x83},  {false, 0x01},  {false, 0x00}};
    for (const StackCase &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.sp << (c.sp16 ? " 16-bit" : " 8-bit"));
        SetUp();
        sm85::Asm a = firmware_on_stack(c);
        a.call("sub");
        a.mov_R_i(0x90, 1);
        a.mov_R_i(REG_IE0, 0x01);
        a.mov_R_i(REG_PS1, 0xA1); // C, S and interrupts on: the frame end's LCDC is taken
        a.label("spin");
        a.br("spin");
        a.label("sub");
        a.ret();
        a.label("lcdc");
        a.mov_R_i(0x91, 1);
        a.mov_R_i(REG_IE0, 0x00);
        a.iret();
        load(a);
        console_run_frame();
        console_run_frame();
        EXPECT_EQ(cpu_pc(), a.addr("spin"));
        EXPECT_EQ(reg(0x90), 1);
        EXPECT_EQ(reg(0x91), 1);
        EXPECT_EQ(reg(REG_SPL), c.sp & 0xFF);
        if (c.sp16) {
            EXPECT_EQ(reg(REG_SPH), c.sp >> 8);
        }
        EXPECT_EQ(reg(REG_PS1), 0xA1);
    }
}

// ---- keypad and stylus

struct ScanCase {
    int buttons;
    int stylus_x, stylus_y, stylus_down;
    uint8_t p2, p1; // written P2 first, then P1
    uint8_t p0_expected;
    uint8_t p1_low_bits; // expected P1 & 3
};

TEST_F(Core, KeypadAndStylusScans)
{
    const ScanCase cases[] = {
        // Buttons row: P2 bit 7 low.
        {CONSOLE_BUTTON_UP, 0, 0, 0, 0x7F, 0xFF, 0xFE, 3},
        {CONSOLE_BUTTON_A | CONSOLE_BUTTON_SOUND, 0, 0, 0, 0x7F, 0xFF, 0x3F, 3},
        {CONSOLE_BUTTON_B, 0, 0, 0, 0x7F, 0xFF, 0xFF, 2},
        {CONSOLE_BUTTON_C, 0, 0, 0, 0x7F, 0xFF, 0xFF, 1},
        // All high: D and power in P0 bits 1-0, P1 back to 0xFF.
        {CONSOLE_BUTTON_D | CONSOLE_BUTTON_POWER, 0, 0, 0, 0xFF, 0xFF, 0xFC, 3},
        {CONSOLE_BUTTON_D, 0, 0, 0, 0xFF, 0xFF, 0xFD, 3},
        // Stylus at (100, 37): column 6 is P2 bit 0; row 2 low.
        {0, 100, 37, 1, 0xFE, 0xFF, 0xFB, 3},
        {0, 112, 37, 1, 0xFE, 0xFF, 0xFF, 3},
        {0, 100, 37, 0, 0xFE, 0xFF, 0xFF, 3},
        // Rows 8 and 9 come back in P1 bits 0 and 1.
        {0, 5, 130, 1, 0xFF, 0xFB, 0xFF, 2},
        {0, 5, 159, 1, 0xFF, 0xFB, 0xFF, 1},
        {0, 15, 0, 1, 0xFF, 0xFB, 0xFE, 3},
        {0, 16, 0, 1, 0xFF, 0xFB, 0xFF, 3},
        {0, 199, 20, 1, 0xBF, 0xFF, 0xFD, 3},
        {0, 191, 20, 1, 0xBF, 0xFF, 0xFF, 3},
    };
    for (const ScanCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "buttons " << c.buttons << " stylus " << c.stylus_x << "," << c.stylus_y
                                        << " p2 " << (int)c.p2 << " p1 " << (int)c.p1);
        sm85::Asm a = firmware();
        a.mov_R_i(REG_P2, c.p2);
        a.mov_R_i(REG_P1, c.p1);
        a.mov_R_R(0x90, REG_P0);
        a.mov_R_R(0x91, REG_P1);
        load_spinning(a);
        console_set_buttons(c.buttons);
        console_set_stylus(c.stylus_x, c.stylus_y, c.stylus_down);
        ASSERT_TRUE(run_to(a, "spin"));
        EXPECT_EQ(reg(0x90), c.p0_expected);
        EXPECT_EQ(reg(0x91) & 3, c.p1_low_bits);
        console_set_buttons(0);
        console_set_stylus(0, 0, 0);
    }
}

TEST_F(Core, StylusColumnMissReleasesTheRows)
{
    sm85::Asm a = firmware();
    load(a);
    console_set_stylus(40, 70, 1); // column 2 (P1 bit 4), row 4
    bus_write(REG_P2, 0xFF);
    bus_write(REG_P1, 0xEF);
    EXPECT_EQ(reg(REG_P0), 0xEF);
    bus_write(REG_P1, 0xDF); // column 3: no contact
    EXPECT_EQ(reg(REG_P0), 0xFF);
    EXPECT_EQ(reg(REG_P1), 0xDF);
}

TEST_F(Core, OtherKeysChangeNothing)
{
    sm85::Asm a = firmware();
    load(a);
    console_set_stylus(0, 0, 1);
    bus_write(REG_P2, 0xFF);
    bus_write(REG_P0, 0x12);
    bus_write(REG_P1, 0xF3); // two low lines
    EXPECT_EQ(reg(REG_P0), 0x12);
    EXPECT_EQ(reg(REG_P1), 0xF3);
}

// ---- frame budget

TEST_F(Core, FrameBudgetFromTheLcdRegisters)
{
    struct {
        uint8_t lcdh, lcdv;
        uint32_t budget;
    } cases[] = {
        {0x07, 0x27, 167 * 600},
        {0x3B, 0x1F, 305600},
        {0x00, 0x00, 40000},
        {0xE0, 0xE0, 40000},
    };
    for (auto &c : cases) {
        sm85::Asm a = firmware();
        a.mov_R_i(REG_LCDH, c.lcdh);
        a.mov_R_i(REG_LCDV, c.lcdv);
        load_spinning(a);
        ASSERT_TRUE(run_to(a, "spin"));
        EXPECT_EQ(console_record.cycles_per_frame, c.budget);
        EXPECT_EQ(console_record.lcdh_copy, c.lcdh);
        EXPECT_EQ(reg(REG_LCDV), c.lcdv);
        EXPECT_DOUBLE_EQ(console_refresh_rate(), 4915200.0 / c.budget);
    }
}

TEST_F(Core, FrameBudgetHasAFloorOnEveryPath)
{
    sm85::Asm a = firmware();
    load(a);
    console_set_cpu_clock(1000000);
    console_set_refresh_override(300);
    bus_write(REG_LCDH, 0);
    EXPECT_EQ(console_record.cycles_per_frame, 20000u);
    console_reset();
    EXPECT_EQ(console_record.cycles_per_frame, 20000u);
    // An absurd override can neither give a zero budget nor overflow.
    console_set_refresh_override(1e12);
    console_reset();
    EXPECT_EQ(console_record.cycles_per_frame, 20000u);
    console_set_refresh_override(1e-300);
    console_reset();
    EXPECT_GE(console_record.cycles_per_frame, 20000u);
    EXPECT_LE(console_record.cycles_per_frame, 0x7FFFFFFFu);
    bus_write(REG_LCDV, 0);
    EXPECT_LE(console_record.cycles_per_frame, 0x7FFFFFFFu);
    console_set_refresh_override(50);
    bus_write(REG_LCC, 0);
    EXPECT_EQ(console_record.cycles_per_frame, 20000u);
    console_set_cpu_clock(CONSOLE_DEFAULT_CPU_CLOCK);
    bus_write(REG_LCC, 0);
    EXPECT_EQ(console_record.cycles_per_frame, 98304u);
}

TEST_F(Core, ShrinkingTheBudgetEndsTheFrameAfterTheStep)
{
    sm85::Asm a = firmware();
    load(a);
    console_record.frame_cycles = 50000;
    bus_write(REG_LCDH, 0);
    bus_write(REG_LCDV, 0);
    EXPECT_EQ(console_record.cycles_per_frame, 40000u);
    EXPECT_EQ(console_record.frame_cycles, 39999u);
}

// The same from the firmware, in the middle of the CPU's run: the frame ends right after
// the write, and only that step's cycles carry over.
TEST_F(Core, FirmwareShrinkingTheBudgetEndsTheFrameAfterItsWrite)
{
    sm85::Asm a = firmware();
    a.mov_r_i(1, 20); // about 51,000 cycles of loops first
    a.label("outer");
    a.mov_r_i(0, 0);
    a.label("inner");
    a.dbnz(0, "inner");
    a.dbnz(1, "outer");
    a.mov_R_i(REG_LCDH, 0); // 6 cycles; LCDV keeps its 7 lines: 167 x 250 cycles
    a.label("spin");
    a.br("spin");
    load(a);
    console_run_frame();
    EXPECT_EQ(console_counters.frames, 1u);
    EXPECT_EQ(console_record.cycles_per_frame, 41750u);
    EXPECT_EQ(console_record.frame_cycles, 5u);
}

// One word write that shrinks the budget below what the frame has run (LCDH) and raises it
// again (LCDV) still ends the frame after that step, with the budget that cut it short.
// The loop stops after some 460,000 cycles, so a frame that missed its end stops too.
TEST_F(Core, FrameEndsAfterAShrinkWhateverLaterWritesDo)
{
    sm85::Asm a = firmware();
    a.mov_r_i(2, 64);
    a.label("again");
    a.movw_R_i(REG_LCDH, 0x1F00); // LCDH 0x1F, LCDV 0: 160 x 1,800 cycles
    a.movw_R_i(REG_LCDH, 0x001F); // 9 cycles: LCDH 0 gives 160 x 250, LCDV 0x1F 191 x 250
    a.dbnz(3, "again");
    a.dbnz(2, "again");
    load_spinning(a);
    for (uint32_t frame = 1; frame <= 3; frame++) {
        console_run_frame();
        ASSERT_EQ(console_counters.frames, frame);
        EXPECT_LT(console_counters.cycles, frame * 40040u);
        EXPECT_EQ(console_record.cycles_per_frame, 47750u);
        EXPECT_EQ(console_record.frame_cycles, 8u); // the write's step past 39,999
    }
}

TEST_F(Core, FrameCarriesTheExcessCycles)
{
    // The cycles past the budget are counted toward the next frame.
    sm85::Asm a = firmware();
    a.label("loop");
    a.dbnz(0, "loop");
    a.br("loop");
    load(a);
    console_run_frame();
    EXPECT_EQ(console_counters.frames, 1u);
    EXPECT_LT(console_record.frame_cycles, 10u);
    EXPECT_EQ(console_counters.cycles - console_record.frame_cycles, 82287u);
    console_run_frame();
    EXPECT_EQ(console_counters.cycles - console_record.frame_cycles, 2u * 82287u);
}

TEST_F(Core, PageFlipsCountBitSixChanges)
{
    sm85::Asm a = firmware();
    load(a);
    bus_write(REG_LCC, 0x80);
    bus_write(REG_LCC, 0xC0);
    bus_write(REG_LCC, 0xD0);
    bus_write(REG_LCC, 0x90);
    EXPECT_EQ(console_counters.page_flips, 2u);
    EXPECT_EQ(console_record.lcc_copy, 0x90);
}

TEST_F(Core, SoundAndDmaRegisterCopies)
{
    sm85::Asm a = firmware();
    load(a);
    bus_write(REG_SG0TH, 0x12);
    bus_write(REG_SG0TL, 0x34);
    bus_write(REG_SG1TL, 0x56);
    bus_write(REG_SG2TH, 0x01);
    bus_write(REG_SG2TL, 0xFF);
    bus_write(REG_SG0W + 3, 0xA1);
    bus_write(REG_SG1W + 15, 0xB2);
    bus_write(REG_SG2L, 0x1F);
    bus_write(REG_DMBR, 0xFF);
    EXPECT_EQ(console_record.sg0_period, 0x1234);
    EXPECT_EQ(console_record.sg1_period, 0x0056);
    EXPECT_EQ(console_record.sg2_period, 0x01FF);
    EXPECT_EQ(console_record.wave0[3], 0xA1);
    EXPECT_EQ(console_record.wave1[15], 0xB2);
    EXPECT_EQ(reg(REG_SG1W + 15), 0xB2);
    EXPECT_EQ(console_record.sg2l_copy, 0x1F);
    EXPECT_EQ(reg(REG_DMBR), 0x7F);

    // The DAC follows SGDA only in DAC mode.
    bus_write(REG_SGC, 0x89);
    bus_write(REG_SGDA, 0x10);
    EXPECT_EQ(console_record.dac_level, 0x80);
    EXPECT_EQ(console_record.sgda_copy, 0x10);
    bus_write(REG_SGC, 0xF8);
    bus_write(REG_SGDA, 0x20);
    // The level joins the sound's queued steps; the record has it once they ran.
    console_sync();
    EXPECT_EQ(console_record.dac_level, 0x20);
    EXPECT_EQ(console_counters.pcm_samples, 1u);
}

TEST_F(Core, TimerAndClockTimerSetUp)
{
    sm85::Asm a = firmware();
    load(a);
    struct {
        int mode;
        uint8_t v;
        uint32_t tick;
    } cases[] = {
        {0, 0x80, 1},   {1, 0x80, 1},     {2, 0x80, 2}, {0, 0x81, 1024},
        {1, 0x81, 512}, {2, 0x87, 65536}, {7, 0x80, 1}, {0, 0x03, 4096},
    };
    for (auto &c : cases) {
        console_set_timer_mode(c.mode);
        bus_write(REG_TM1C, c.v);
        EXPECT_EQ(console_record.tim1_tick, c.tick) << c.mode << " " << (int)c.v;
        EXPECT_EQ(console_record.tim1_enabled, c.v >> 7);
    }
    console_set_timer_mode(0);
    bus_write(REG_TM0D, 9);
    EXPECT_EQ(console_record.tim0_compare, 9);
    EXPECT_EQ(reg(REG_TM0D), 0);

    bus_write(REG_CLKT, 0x3F);
    EXPECT_EQ(reg(REG_CLKT), 0x00);
    EXPECT_EQ(console_record.clkt_enabled, 0);
    bus_write(REG_CLKT, 0xC5);
    EXPECT_EQ(reg(REG_CLKT), 0xC5);
    EXPECT_EQ(console_record.clkt_period, 4915200u * 60);
    bus_write(REG_CLKT, 0x45);
    EXPECT_EQ(reg(REG_CLKT), 0x40);
}

// The CPU sends its accesses to the registers with effects straight to their blocks;
// each must do what the bus does with the same access, for every register page address
// above the CPU's own registers.
TEST_F(Core, CpuRegisterAccessesDoWhatTheBusDoes)
{
    // A console with the timers, the clock timer and the UART running, some way into a
    // frame, and the UART's status and data set.
    auto start = [&]() {
        load_spin();
        bus_write(REG_TM0D, 7);
        bus_write(REG_TM0C, 0x80);
        bus_write(REG_TM1D, 3);
        bus_write(REG_TM1C, 0x81);
        bus_write(REG_CLKT, 0x80);
        bus_write(REG_URTC, 0x18);
        bus_write(REG_SGC, 0x88);
        steps(37);
        console_record.register_page[REG_URTS] = 0x3F;
        console_record.register_page[REG_URTR] = 0x66;
    };
    auto record_after = [&](auto access) {
        start();
        const unsigned got = access();
        console_sync();
        std::vector<uint8_t> r(sizeof console_record + 1);
        memcpy(r.data(), &console_record, sizeof console_record);
        r.back() = (uint8_t)got;
        return r;
    };
    for (unsigned address = 0x20; address < 0x100; address++) {
        const uint16_t at = (uint16_t)address;
        for (uint8_t v : {0x85, 0x3A}) {
            const auto by_bus = record_after([&] {
                bus_write(at, v);
                return 0u;
            });
            const auto by_cpu = record_after([&] {
                cpu_write_byte(at, v);
                return 0u;
            });
            EXPECT_TRUE(by_bus == by_cpu) << "write " << std::hex << address << " " << (int)v;
        }
        const auto by_bus = record_after([&] { return (unsigned)bus_read(at); });
        const auto by_cpu = record_after([&] { return (unsigned)cpu_read_byte(at); });
        EXPECT_TRUE(by_bus == by_cpu) << "read " << std::hex << address;
    }
}

TEST_F(Core, UartStatusReadSideEffects)
{
    sm85::Asm a = firmware();
    load(a);
    console_record.register_page[REG_URTS] = 0x3F;
    console_record.register_page[REG_URTR] = 0x66;
    EXPECT_EQ(bus_read(REG_URTS), 0x3F);
    EXPECT_EQ(bus_read(REG_URTS), 0x23);
    EXPECT_EQ(bus_read(REG_URTR), 0x66);
    EXPECT_EQ(reg(REG_URTS), 0x22);
    bus_write(REG_URTS, 0xFF);
    bus_write(REG_URTR, 0xFF);
    EXPECT_EQ(reg(REG_URTS), 0x22);
    EXPECT_EQ(reg(REG_URTR), 0x66);
    // URTT with the transmitter off only stores.
    bus_write(REG_URTT, 0x41);
    EXPECT_EQ(console_record.tx_busy, 0);
    bus_write(REG_URTC, 0x10);
    bus_write(REG_URTT, 0x42);
    EXPECT_EQ(console_record.tx_busy, 1);
    EXPECT_EQ(console_record.tx_byte, 0x42);
    EXPECT_EQ(reg(REG_URTS) & 0x02, 0);
    bus_write(REG_URTC, 0x00);
    EXPECT_EQ(console_record.tx_busy, 0);
    EXPECT_EQ(reg(REG_URTS), 0x02); // ready; receive bits cleared
}

TEST_F(Core, BaudRateFollowsTimerZero)
{
    sm85::Asm a = firmware();
    load(a);
    EXPECT_EQ(serial_baud_rate(), 9600u);
    bus_write(REG_TM0D, 15);
    bus_write(REG_TM0C, 0x80); // 1-cycle tick: 16 x 32 = 512 cycles per bit
    EXPECT_EQ(serial_baud_rate(), 9600u);
    bus_write(REG_TM0D, 0);
    EXPECT_EQ(serial_baud_rate(), 4915200u / 32);
    bus_write(REG_TM0C, 0x87);
    bus_write(REG_TM0D, 255);
    EXPECT_EQ(serial_baud_rate(), 0u); // 65536 x 256 x 32 cycles per bit
    EXPECT_EQ(console_uart_byte_cycles(), 0xFFFFFFFFu);
    bus_write(REG_URTC, 0x1D);
    EXPECT_EQ(serial_control(), 0x1D);
    // Without timer 0 the bit time follows the clock live: 104 cycles at 1 MHz.
    bus_write(REG_TM0C, 0x00);
    console_set_cpu_clock(1000000);
    EXPECT_EQ(serial_baud_rate(), 1000000u / 104);
    EXPECT_EQ(console_uart_byte_cycles(), 11u * 104);
}

TEST_F(Core, ClockChangeEntersEachUseAtItsOwnTime)
{
    load_spin();
    console_set_cpu_clock(2 * CONSOLE_DEFAULT_CPU_CLOCK);
    // The budget waits for the next reset or LCD timing write; the rate follows at once.
    EXPECT_EQ(console_record.cycles_per_frame, 82287u);
    EXPECT_DOUBLE_EQ(console_refresh_rate(), 2.0 * (double)CONSOLE_DEFAULT_CPU_CLOCK / 82287.0);
    // The sound steps wait for the next reset.
    EXPECT_EQ(console_record.sg0_step, CONSOLE_DEFAULT_CPU_CLOCK);
    // The clock-timer period is fixed at the CLKT write.
    console_set_cpu_clock(CONSOLE_DEFAULT_CPU_CLOCK);
    bus_write(REG_CLKT, 0x80);
    console_set_cpu_clock(1000000);
    EXPECT_EQ(console_record.clkt_period, CONSOLE_DEFAULT_CPU_CLOCK);
    bus_write(REG_CLKT, 0xC0);
    EXPECT_EQ(console_record.clkt_period, 60000000u);
    // An override enters the budget at an LCD write with the clock of that moment.
    console_set_refresh_override(60.0);
    bus_write(REG_LCDV, 0x27);
    EXPECT_EQ(console_record.cycles_per_frame, 20000u); // 16,667 is below the floor
    console_set_cpu_clock(2 * CONSOLE_DEFAULT_CPU_CLOCK);
    bus_write(REG_LCDH, 0x07);
    EXPECT_EQ(console_record.cycles_per_frame, 163840u);
    console_reset();
    EXPECT_EQ(console_record.cycles_per_frame, 163840u);
    EXPECT_EQ(console_record.sg1_step, 2 * CONSOLE_DEFAULT_CPU_CLOCK);
}

TEST_F(Core, WindowMappingsByBankAndSlot)
{
    std::vector<uint8_t> ext(CONSOLE_EXTERNAL_IMAGE_SIZE);
    for (size_t i = 0; i < ext.size(); i++)
        ext[i] = (uint8_t)(0x40 | (i >> 13));
    load_spin(ext);
    insert_cart(0, [](uint32_t i) { return (uint8_t)(i >> 13); });
    insert_cart(1, [](uint32_t i) { return (uint8_t)((i >> 13) ^ 0x33); });
    struct Case {
        uint8_t p3;
        uint16_t mmu;
        uint8_t value;
        uint8_t source; // expected bank_source of the window
        uint32_t offset; // expected bank_offset
        uint8_t first, last; // expected bytes at the window's first and last address
    };
    const Case cases[] = {
        // A firmware bank is taken whatever the selected slot.
        {0x40, REG_MMU1, 7, 0, 7 * 8192, 0x47, 0x47},
        {0x40, REG_MMU2, 31, 0, 31 * 8192, 0x40 | 31, 0x40 | 31},
        {0x40, REG_MMU3, 32, 1, 32 * 8192, 32, 32},
        {0x80, REG_MMU4, 255, 2, 255 * 8192, 255 ^ 0x33, 255 ^ 0x33},
        {0x80, REG_MMU1, 0, 0, 0, 0x40, 0x40},
        // Nothing selected: a cartridge bank keeps the window's last mapping.
        {0xC0, REG_MMU1, 100, 0, 0, 0x40, 0x40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "P3 " << std::hex << (int)c.p3 << " MMU " << c.mmu << " = " << std::dec
                                        << (int)c.value);
        bus_write(REG_P3, c.p3);
        bus_write(c.mmu, c.value);
        int w = c.mmu - REG_MMU0;
        EXPECT_EQ(reg(c.mmu), c.value);
        EXPECT_EQ(console_record.bank_source[w], c.source);
        EXPECT_EQ(console_record.bank_offset[w], c.offset);
        EXPECT_EQ(bus_read((uint16_t)(w * 8192)), c.first);
        EXPECT_EQ(bus_read((uint16_t)(w * 8192 + 8191)), c.last);
    }
    // Window 0 and the area above the windows are not banked.
    EXPECT_EQ(console_record.bank_source[0], 0);
    EXPECT_EQ(console_record.bank_offset[0], 0u);
}

TEST_F(Core, StylusAnswersOnlyItsOwnColumnAndRow)
{
    load_spin();
    for (int column = 0; column < 13; column++) {
        for (int row = 0; row < 10; row++) {
            // Both edges of each column and row.
            console_set_stylus(16 * column + (row & 1 ? 15 : 0), 16 * row + (column & 1 ? 0 : 15), 1);
            for (int k = 0; k < 13; k++) {
                SCOPED_TRACE(testing::Message() << "stylus column " << column << " row " << row << " key " << k);
                uint32_t key = ~(1u << (k + 2)) & 0xFFFF;
                bus_write(REG_P0, 0x5A);
                bus_write(REG_P2, (uint8_t)(key >> 8));
                bus_write(REG_P1, (uint8_t)key);
                if (k == column) {
                    uint32_t rows = 0x3FFu & ~(1u << row);
                    ASSERT_EQ(reg(REG_P0), rows & 0xFF);
                    ASSERT_EQ(reg(REG_P1), (uint8_t)((key & 0xFC) | (rows >> 8)));
                } else {
                    ASSERT_EQ(reg(REG_P0), 0xFF);
                    ASSERT_EQ(reg(REG_P1), (uint8_t)key);
                }
            }
        }
    }
}

TEST_F(Core, SerialQueueWrapsAtSixteenBits)
{
    // Positions near the top of the 16-bit range: the bytes still arrive in order.
    load_spin();
    console_serial.read = console_serial.write = 65530;
    uint8_t bytes[12];
    for (int i = 0; i < 12; i++)
        bytes[i] = (uint8_t)(0xA0 + i);
    ASSERT_EQ(serial_rx_push(bytes, 12), 12u);
    EXPECT_EQ(console_serial.write, 6);
    EXPECT_EQ(serial_rx_space(), 65523u);
    // Timer 0 as a fast baud generator: 32 cycles a bit, 10 bits a byte.
    bus_write(REG_TM0D, 0);
    bus_write(REG_TM0C, 0x80);
    bus_write(REG_URTC, 0x0C);
    std::vector<uint8_t> got;
    for (int i = 0; i < 1000 && got.size() < 12; i++) {
        step();
        if (reg(REG_URTS) & 0x01)
            got.push_back(bus_read(REG_URTR));
    }
    ASSERT_EQ(got.size(), 12u);
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(got[i], bytes[i]) << i;
    EXPECT_EQ(reg(REG_URTS) & 0x10, 0); // every byte was read in time
    EXPECT_EQ(serial_rx_space(), 65535u);
}

} // namespace
