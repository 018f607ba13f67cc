// The DMA blitter in each mode, with its palette, flips, transparency and the ROM
// fallback; and end to end, a transfer that waits for the CPU's halt.
#include "console_fixture.h"

using namespace console_test;

namespace {

// 2-bit pixel x of a line of line_len bytes starting at byte offset base (mod size).
uint8_t get_px(const uint8_t *area, uint32_t size, int line_len, int y, int x)
{
    uint32_t off = (uint32_t)(y * line_len + x / 4) % size;
    return (area[off] >> (6 - 2 * (x & 3))) & 3;
}

void set_px(uint8_t *area, uint32_t size, int line_len, int y, int x, uint8_t v)
{
    uint32_t off = (uint32_t)(y * line_len + x / 4) % size;
    int shift = 6 - 2 * (x & 3);
    area[off] = (uint8_t)((area[off] & ~(3 << shift)) | (v << shift));
}

struct Blit {
    uint8_t dmc, x1, y1, dx, dy, x2, y2, pal;
    uint8_t bank = 0, vp = 0, lcdh = 0;
};

class Dma : public ConsoleTest {
protected:
    uint8_t *page(int p) { return console_record.vram + p * 8192; }

    void SetUp() override
    {
        ConsoleTest::SetUp();
        sm85::Asm a = firmware();
        std::vector<uint8_t> ext(CONSOLE_EXTERNAL_IMAGE_SIZE);
        for (size_t i = 0; i < ext.size(); i++)
            ext[i] = (uint8_t)(i * 13 + (i >> 14));
        load_spinning(a, ext);
    }

    void run(const Blit &b)
    {
        bus_write(REG_LCDH, b.lcdh);
        bus_write(REG_DMX1, b.x1);
        bus_write(REG_DMY1, b.y1);
        bus_write(REG_DMDX, b.dx);
        bus_write(REG_DMDY, b.dy);
        bus_write(REG_DMX2, b.x2);
        bus_write(REG_DMY2, b.y2);
        bus_write(REG_DMPL, b.pal);
        bus_write(REG_DMBR, b.bank);
        bus_write(REG_DMVP, b.vp);
        bus_write(REG_DMC, b.dmc);
        dma_run();
    }

    // A source picture in video RAM page p: pixel (x, y) = (x + 2y) & 3.
    void fill_source(int p, int line_len)
    {
        for (int y = 0; y < 160; y++)
            for (int x = 0; x < line_len * 4; x++)
                set_px(page(p), 8192, line_len, y, x, (uint8_t)((x + 2 * y) & 3));
    }
};

TEST_F(Dma, PaletteMapsEveryValue)
{
    fill_source(0, 40);
    // 0xE4 copies unchanged, 0x1B inverts.
    for (uint8_t pal : {(uint8_t)0xE4, (uint8_t)0x1B, (uint8_t)0x4E}) {
        memset(page(1), 0, 8192);
        run({0x81, 0, 0, 15, 3, 8, 10, pal, 0, 0x02});
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 16; x++) {
                uint8_t v = (uint8_t)((x + 2 * y) & 3);
                ASSERT_EQ(get_px(page(1), 8192, 40, 10 + y, 8 + x), (pal >> (2 * v)) & 3) << (int)pal;
            }
        // Nothing outside the rectangle changed.
        EXPECT_EQ(get_px(page(1), 8192, 40, 10, 7), 0);
        EXPECT_EQ(get_px(page(1), 8192, 40, 10, 24), 0);
        EXPECT_EQ(get_px(page(1), 8192, 40, 14, 8), 0);
    }
}

TEST_F(Dma, ZeroPixelsAreTransparentUnlessBitZero)
{
    fill_source(0, 40);
    memset(page(1), 0x55, 8192); // every pixel 1
    run({0x80, 0, 0, 3, 0, 0, 0, 0xE7, 0, 0x02}); // palette maps 0 to 3
    EXPECT_EQ(get_px(page(1), 8192, 40, 0, 0), 1); // source 0: left alone
    EXPECT_EQ(get_px(page(1), 8192, 40, 0, 1), 1);
    EXPECT_EQ(get_px(page(1), 8192, 40, 0, 2), 2);
    EXPECT_EQ(get_px(page(1), 8192, 40, 0, 3), 3);
    memset(page(1), 0x55, 8192);
    run({0x81, 0, 0, 3, 0, 0, 0, 0xE7, 0, 0x02});
    EXPECT_EQ(get_px(page(1), 8192, 40, 0, 0), 3);
}

TEST_F(Dma, GeometryCases)
{
    fill_source(0, 40);
    struct Case {
        const char *what;
        Blit b;
        int n; // pixels checked along the first line
        int src_x[3]; // source pixel of destination pixel i (line DMY1)
    };
    const Case cases[] = {
        {"one pixel", {0x81, 9, 2, 0, 0, 5, 0, 0xE4, 0, 0x02}, 1, {9}},
        {"start inside a byte", {0x81, 5, 0, 2, 0, 0, 0, 0xE4, 0, 0x02}, 3, {5, 6, 7}},
        {"right to left", {0x89, 4, 0, 2, 0, 6, 0, 0xE4, 0, 0x02}, 3, {4, 3, 2}},
        {"right to left across a byte", {0x89, 1, 1, 2, 0, 0, 3, 0xE4, 0, 0x02}, 3, {1, 0, -1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        memset(page(1), 0, 8192);
        run(c.b);
        for (int i = 0; i < c.n; i++) {
            int sx = c.src_x[i];
            int sy = c.b.y1;
            if (sx < 0) { // the byte before the line's first one: the previous line's last pixel
                sx += 160;
                sy -= 1;
            }
            uint8_t v = (uint8_t)((sx + 2 * sy) & 3);
            EXPECT_EQ(get_px(page(1), 8192, 40, c.b.y2, c.b.x2 + i), v) << i;
        }
        // Exactly n pixels written: the next one is still 0 unless the value was 0.
        int written = 0;
        for (int i = 0; i < 8192 * 4; i++)
            written += get_px(page(1), 8192, 40, 0, i) != 0;
        EXPECT_LE(written, c.n);
    }
}

TEST_F(Dma, BottomToTopWrapsWithinThePage)
{
    // Line 0, then (0 - 40) mod 8,192 = 8,152: the page's last full line.
    for (int x = 0; x < 4; x++) {
        set_px(page(0), 8192, 40, 0, x, 1);
        set_px(page(0), 8192, 1, 0, 8152 * 4 + x, 2);
    }
    memset(page(1), 0, 8192);
    run({0x91, 0, 0, 3, 1, 0, 20, 0xE4, 0, 0x02});
    for (int x = 0; x < 4; x++) {
        EXPECT_EQ(get_px(page(1), 8192, 40, 20, x), 1);
        EXPECT_EQ(get_px(page(1), 8192, 40, 21, x), 2);
    }
}

TEST_F(Dma, DestinationWrapsAndFiftyByteLines)
{
    fill_source(0, 50);
    memset(page(0) + 8000, 0, 192);
    memset(page(1), 0, 8192);
    // LCDH bit 5: 50-byte lines on both sides. Line 200 of page 1 is offset
    // 10,000 mod 8,192 = 1,808.
    run({0x81, 0, 3, 7, 1, 0, 200, 0xE4, 0, 0x02, 0x20});
    for (int x = 0; x < 8; x++) {
        EXPECT_EQ(get_px(page(1) + 1808, 8192, 50, 0, x), (uint8_t)((x + 6) & 3));
        EXPECT_EQ(get_px(page(1) + 1808, 8192, 50, 1, x), (uint8_t)((x + 8) & 3));
    }
}

TEST_F(Dma, RomSourceFromFirmwareOrCartridge)
{
    // DMBR 3: external image from 49,152, 64-byte lines.
    const uint8_t *ext = console_images.external_image;
    memset(page(1), 0, 8192);
    run({0x83, 0, 1, 7, 0, 0, 0, 0xE4, 3, 0x02});
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(get_px(page(1), 8192, 40, 0, x), get_px(ext + 49152, 16384, 64, 1, x));

    // DMBR 15 is the last firmware bank, even with a cartridge selected.
    insert_cart(0, [](uint32_t i) { return (uint8_t)(i * 29 + (i >> 14)); });
    bus_write(REG_P3, 0x40);
    memset(page(1), 0, 8192);
    run({0x83, 0, 0, 7, 0, 0, 0, 0xE4, 15, 0x02});
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(get_px(page(1), 8192, 40, 0, x), get_px(ext + 245760, 16384, 64, 0, x));
    // DMBR 16 is the cartridge at 262,144, where a 1.75 MB image starts.
    memset(page(1), 0, 8192);
    run({0x83, 0, 0, 7, 0, 0, 0, 0xE4, 16, 0x02});
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(get_px(page(1), 8192, 40, 0, x), get_px(console_images.cart_slots[0] + 262144, 16384, 64, 0, x));

    // DMBR 20 with slot 0 selected: cartridge from 327,680.
    memset(page(1), 0, 8192);
    run({0x83, 4, 2, 7, 0, 0, 0, 0xE4, 20, 0x02});
    const uint8_t *cart = console_images.cart_slots[0];
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(get_px(page(1), 8192, 40, 0, x), get_px(cart + 327680, 16384, 64, 2, 4 + x));
}

TEST_F(Dma, RomSourceWithoutCartridgeFallsBackToVideoRam)
{
    // No slot selected: DMBR 20 reads video RAM page 1 with 64-byte lines and a
    // 16 KB reach, which runs on into the extended RAM.
    memset(page(1), 0, 8192);
    for (int i = 0; i < 16; i++)
        console_record.extended_ram[i] = 0xE4; // pixels 3, 2, 1, 0
    memset(page(0), 0, 8192);
    // Line 128 of 64 bytes = offset 8,192: the extended RAM's first byte.
    run({0x83, 0, 128, 7, 0, 0, 0, 0xE4, 20, 0x01});
    const uint8_t expected[8] = {3, 2, 1, 0, 3, 2, 1, 0};
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(get_px(page(0), 8192, 40, 0, x), expected[x]) << x;
    // The 16 KB reach ends with the extended RAM's last line and then wraps to the
    // start of page 1; it never leaves the record.
    console_record.extended_ram[8128] = 0x1B; // pixels 0, 1, 2, 3
    page(1)[0] = 0xE4; // pixels 3, 2, 1, 0
    memset(page(0), 0, 8192);
    run({0x83, 0, 255, 3, 1, 0, 0, 0xE4, 20, 0x01}); // lines 255 and 256 (= 0)
    const uint8_t last[4] = {0, 1, 2, 3};
    for (int x = 0; x < 4; x++) {
        EXPECT_EQ(get_px(page(0), 8192, 40, 0, x), last[x]) << x;
        EXPECT_EQ(get_px(page(0), 8192, 40, 1, x), 3 - x) << x;
    }
    // From page 0 the reach stays within video RAM.
    set_px(page(1), 8192, 64, 0, 0, 2);
    run({0x83, 0, 128, 0, 0, 0, 5, 0xE4, 20, 0x00});
    EXPECT_EQ(get_px(page(0), 8192, 40, 5, 0), 2);
}

TEST_F(Dma, ExtendedRamToVideoRamAndBack)
{
    uint8_t *xr = console_record.extended_ram;
    for (int i = 0; i < 8192; i++)
        xr[i] = (uint8_t)(i * 7);
    memset(page(0), 0, 8192);
    // Mode 2: extended RAM, 64-byte lines, into page 0.
    run({0x85, 8, 3, 11, 2, 4, 7, 0xE4, 0, 0x00});
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 12; x++)
            ASSERT_EQ(get_px(page(0), 8192, 40, 7 + y, 4 + x), get_px(xr, 8192, 64, 3 + y, 8 + x)) << x << "," << y;

    // Mode 3: video RAM page 1 into the extended RAM, 64-byte lines.
    fill_source(1, 40);
    memset(xr, 0, 8192);
    run({0x87, 0, 5, 15, 1, 12, 127, 0xE4, 0, 0x01});
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(get_px(xr, 8192, 64, 127 + y, 12 + x), (uint8_t)((x + 2 * (5 + y)) & 3)) << x << "," << y;
    EXPECT_EQ(console_outside.vram_written, 1);
}

TEST_F(Dma, OverlappingBlitCopiesRowsAlreadyWritten)
{
    // Line 10 onto line 11 for three lines: each line reads the one just written.
    memset(page(0), 0, 8192);
    for (int x = 0; x < 8; x++)
        set_px(page(0), 8192, 40, 10, x, (uint8_t)(x & 3));
    for (int x = 0; x < 8; x++)
        set_px(page(0), 8192, 40, 11, x, 0);
    run({0x81, 0, 10, 7, 2, 0, 11, 0xE4, 0, 0x00});
    for (int y = 11; y <= 13; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(get_px(page(0), 8192, 40, y, x), (uint8_t)(x & 3)) << y;
}

// Every transfer over pseudo-random set-ups (all modes that read RAM, both directions,
// transparency, palettes, line lengths and phases) leaves video and extended RAM as a
// model that moves one pixel at a time, reading the source as it goes, would leave
// them. Source and destination often share a page with a start a few pixels or a line
// apart, so many lines read what the same transfer has just written.
TEST_F(Dma, TransfersMatchAPixelByPixelModel)
{
    // Video RAM and extended RAM lie one after the other in the record: one flat copy.
    static_assert(offsetof(console_state, extended_ram) == offsetof(console_state, vram) + 16384);
    uint8_t *ram = console_record.vram;
    std::vector<uint8_t> model(16384 + 8192);
    uint32_t seed = 99;
    auto next = [&seed](uint32_t below) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    };
    // 600 pseudo-random set-ups, then every pair of nearby starts on one line of one
    // page (in both directions, at a few lengths, opaque or not), where a line's
    // source and destination bytes meet or just miss each other.
    const int random_count = 600, near_count = 2 * 12 * 12 * 5 * 2;
    for (int t = 0; t < random_count + near_count; t++) {
        if (t % 20 == 0) {
            for (size_t i = 0; i < model.size(); i++)
                ram[i] = (uint8_t)next(256);
        }
        Blit b{};
        int mode;
        if (t < random_count) {
            mode = (int)next(4); // 1: a bank with no cartridge, which reads video RAM
            b.dmc = (uint8_t)(0x80 | mode << 1 | next(2) | (next(3) == 0 ? 0x08 : 0) | (next(4) == 0 ? 0x10 : 0));
            b.lcdh = (uint8_t)(next(2) ? 0x20 : 0);
            b.vp = (uint8_t)next(4);
            if (next(2) && mode == 0)
                b.vp = (uint8_t)(b.vp & 1 ? 3 : 0); // the same page
            b.bank = (uint8_t)(mode == 1 ? 16 + next(100) : 0);
            b.x1 = (uint8_t)next(256);
            b.y1 = (uint8_t)next(256);
            b.dx = (uint8_t)(next(3) == 0 ? next(256) : next(80));
            b.dy = (uint8_t)(next(3) == 0 ? next(256) : next(30));
            // Often a start a few pixels or one line from the source's.
            b.x2 = (uint8_t)(next(2) ? b.x1 + next(9) - 4 : next(256));
            b.y2 = (uint8_t)(next(2) ? b.y1 + next(3) - 1 : next(256));
            b.pal = (uint8_t)(next(2) ? 0xE4 : next(256));
        } else {
            const int g = t - random_count;
            static const uint8_t lengths[5] = {0, 2, 5, 11, 20};
            mode = 0;
            b.dmc = (uint8_t)(0x80 | (g & 1 ? 0x08 : 0) | (g / 1440) % 2);
            b.vp = 3;
            b.x1 = (uint8_t)(16 + (g >> 1) % 12);
            b.x2 = (uint8_t)(16 + (g / 24) % 12);
            b.dx = lengths[(g / 288) % 5];
            b.y1 = b.y2 = 7;
            b.pal = (uint8_t)(g % 3 ? 0xE4 : next(256));
        }
        SCOPED_TRACE(testing::Message() << "transfer " << t << " dmc " << std::hex << (int)b.dmc << " vp " << (int)b.vp
                                        << std::dec << " x1 " << (int)b.x1 << " y1 " << (int)b.y1 << " dx " << (int)b.dx
                                        << " dy " << (int)b.dy << " x2 " << (int)b.x2 << " y2 " << (int)b.y2 << " pal "
                                        << (int)b.pal);

        memcpy(model.data(), ram, model.size());
        const int vram_line = b.lcdh ? 50 : 40;
        const int src_page = b.vp & 1, dst_page = b.vp >> 1;
        uint32_t src_base = src_page * 8192u, src_mask = 0x1FFF, dst_base = dst_page * 8192u;
        int src_line = vram_line, dst_line = vram_line;
        if (mode == 1) {
            src_mask = 0x3FFF;
            src_line = 64;
        } else if (mode == 2) {
            src_base = 16384;
            src_line = 64;
        } else if (mode == 3) {
            dst_base = 16384;
            dst_line = 64;
        }
        const int dir = (b.dmc & 0x08) ? -1 : 1;
        const int src_step = (b.dmc & 0x10) ? -src_line : src_line;
        int src_start = b.y1 * src_line + b.x1 / 4, dst_start = b.y2 * dst_line + b.x2 / 4;
        for (int y = 0; y <= b.dy; y++, src_start += src_step, dst_start += dst_line) {
            for (int x = 0; x <= b.dx; x++) {
                int sp = src_start * 4 + (b.x1 & 3) + dir * x; // may be negative: floor
                int dp = dst_start * 4 + (b.x2 & 3) + x;
                int sbyte = sp >= 0 ? sp / 4 : -((-sp + 3) / 4);
                int spixel = sp - 4 * sbyte;
                uint8_t v = (model[src_base + ((uint32_t)sbyte & src_mask)] >> (6 - 2 * spixel)) & 3;
                if (!(b.dmc & 1) && v == 0)
                    continue;
                uint8_t &d = model[dst_base + ((uint32_t)(dp / 4) & 0x1FFF)];
                int shift = 6 - 2 * (dp % 4);
                d = (uint8_t)((d & ~(3 << shift)) | ((b.pal >> (2 * v)) & 3) << shift);
            }
        }
        run(b);
        size_t differ = 0;
        while (differ < model.size() && model[differ] == ram[differ])
            differ++;
        ASSERT_EQ(differ, model.size()) << "first difference at offset " << differ;
    }
}

TEST_F(Dma, FinishedTransferClearsStartCountsAndRaises)
{
    memset(page(0), 0, 8192);
    console_outside.vram_written = 0;
    run({0x00, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0x00}); // not started: nothing
    EXPECT_EQ(console_counters.dma_runs, 0u);
    EXPECT_EQ(reg(REG_IR0) & 0x80, 0);
    run({0x81, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0x00});
    EXPECT_EQ(reg(REG_DMC), 0x01);
    EXPECT_EQ(console_counters.dma_runs, 1u);
    EXPECT_EQ(console_outside.vram_written, 1);
    EXPECT_EQ(reg(REG_IR0) & 0x80, 0x80);
    dma_run(); // start bit already cleared
    EXPECT_EQ(console_counters.dma_runs, 1u);
}

TEST_F(Dma, TransferWaitsForTheHaltAndWakesTheCpu)
{
    sm85::Asm a = firmware({{IRQ_DMA, "dma_done"}});
    a.mov_R_i(REG_DMX1, 0);
    a.mov_R_i(REG_DMY1, 0);
    a.mov_R_i(REG_DMDX, 159);
    a.mov_R_i(REG_DMDY, 199);
    a.mov_R_i(REG_DMX2, 0);
    a.mov_R_i(REG_DMY2, 0);
    a.mov_R_i(REG_DMPL, 0x1B);
    a.mov_R_i(REG_DMVP, 0x02);
    a.mov_R_i(REG_IE0, 0x80);
    a.ei();
    a.mov_R_i(REG_DMC, 0x81);
    a.label("before_halt");
    a.nop();
    a.halt();
    a.label("after");
    a.mov_R_i(REG_LCC, 0xC0); // show page 1
    a.label("spin");
    a.br("spin");
    a.label("dma_done");
    a.inc_R(0x90);
    a.iret();
    load(a);
    ASSERT_TRUE(run_to(a, "before_halt"));
    EXPECT_EQ(page(1)[0], 0); // started, not yet run
    EXPECT_EQ(console_counters.dma_runs, 0u);
    ASSERT_TRUE(run_to(a, "spin"));
    EXPECT_EQ(console_counters.dma_runs, 1u);
    EXPECT_EQ(reg(0x90), 1);
    EXPECT_EQ(irq_taken_count[IRQ_DMA], 1u);
    console_run_frame();
    // Page 0 was all 0: inverted, page 1 is all 3, the darkest shade.
    const uint8_t *shades = console_frame_buffer();
    for (uint32_t i = 0; i < CONSOLE_SHADE_BUFFER_SIZE; i++)
        ASSERT_EQ(shades[i], 0) << i;
}

// Video RAM, extended RAM and a patterned firmware image for the transfers that wrap.
class DmaAreas : public ConsoleTest {
protected:
    std::vector<uint8_t> ext;
    uint8_t *page(int p) { return console_record.vram + p * 8192; }

    void SetUp() override
    {
        ConsoleTest::SetUp();
        ext.resize(CONSOLE_EXTERNAL_IMAGE_SIZE);
        for (size_t i = 0; i < ext.size(); i++)
            ext[i] = (uint8_t)(i * 11 + (i >> 10));
        load_spin(ext);
    }

    void regs(uint8_t x1, uint8_t y1, uint8_t dx, uint8_t dy, uint8_t x2, uint8_t y2, uint8_t pal, uint8_t bank,
              uint8_t vp)
    {
        bus_write(REG_DMX1, x1);
        bus_write(REG_DMY1, y1);
        bus_write(REG_DMDX, dx);
        bus_write(REG_DMDY, dy);
        bus_write(REG_DMX2, x2);
        bus_write(REG_DMY2, y2);
        bus_write(REG_DMPL, pal);
        bus_write(REG_DMBR, bank);
        bus_write(REG_DMVP, vp);
    }
};

uint8_t px(const uint8_t *area, uint32_t offset, int pixel)
{
    return (area[offset] >> (6 - 2 * pixel)) & 3;
}

TEST_F(DmaAreas, RomSourceWrapsWithinItsSixteenKilobytes)
{
    // Lines 255 and 256 of bank 3: the second is the bank's first line, not bank 4's.
    memset(page(1), 0, 8192);
    regs(0, 255, 7, 1, 0, 0, 0xE4, 3, 0x02);
    bus_write(REG_DMC, 0x83);
    dma_run();
    const uint8_t *bank = ext.data() + 3 * 16384;
    for (int x = 0; x < 8; x++) {
        EXPECT_EQ(px(page(1), x / 4, x & 3), px(bank, 255 * 64 + x / 4, x & 3)) << x;
        EXPECT_EQ(px(page(1), 40 + x / 4, x & 3), px(bank, x / 4, x & 3)) << x;
    }
}

TEST_F(DmaAreas, ExtendedRamSourceWrapsAtEightKilobytes)
{
    uint8_t *xr = console_record.extended_ram;
    for (int i = 0; i < 8192; i++)
        xr[i] = (uint8_t)(i * 5 + 1);
    memset(page(0), 0, 8192);
    regs(0, 130, 7, 0, 0, 0, 0xE4, 0, 0x00); // 130 x 64 = 8,320: offset 128
    bus_write(REG_DMC, 0x85);
    dma_run();
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(px(page(0), x / 4, x & 3), px(xr, 128 + x / 4, x & 3)) << x;
}

TEST_F(DmaAreas, DestinationRunsOnPastTheLineEnd)
{
    // Pixels 156-163 of a 160-pixel line: the last four land at the start of the
    // next line, since the destination only counts bytes.
    memset(page(0), 0, 8192);
    page(0)[0] = 0x1B; // pixels 0, 1, 2, 3
    page(0)[1] = 0xE4; // pixels 3, 2, 1, 0 (the 0 stays transparent)
    memset(page(1), 0, 8192);
    regs(0, 0, 7, 0, 156, 10, 0xE4, 0, 0x02);
    bus_write(REG_DMC, 0x80);
    dma_run();
    const uint8_t expected[8] = {0, 1, 2, 3, 3, 2, 1, 0};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(px(page(1), 10 * 40 + 39, i), expected[i]) << i;
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(px(page(1), 11 * 40, i), expected[4 + i]) << i;
}

TEST_F(DmaAreas, ModesTakeTheirPagesFromDmvp)
{
    struct {
        uint8_t dmc, vp;
        int src_page, dst_page;
    } cases[] = {
        {0x81, 0x00, 0, 0}, {0x81, 0x01, 1, 0},  {0x81, 0x02, 0, 1},
        {0x81, 0x03, 1, 1}, {0x85, 0x01, -1, 0}, {0x85, 0x02, -1, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "DMC " << std::hex << (int)c.dmc << " DMVP " << (int)c.vp);
        memset(console_record.vram, 0, CONSOLE_VRAM_SIZE);
        memset(console_record.extended_ram, 0, CONSOLE_NVRAM_SIZE);
        page(0)[0] = 0x40; // page 0 line 0: pixel 0 = 1
        page(1)[0] = 0x80; // page 1 line 0: pixel 0 = 2
        console_record.extended_ram[0] = 0xC0; // extended RAM line 0: pixel 0 = 3
        regs(0, 0, 0, 0, 0, 100, 0xE4, 0, c.vp);
        bus_write(REG_DMC, c.dmc);
        dma_run();
        uint8_t want = c.src_page < 0 ? 3 : (uint8_t)(c.src_page + 1);
        EXPECT_EQ(px(page(c.dst_page), 4000, 0), want);
        EXPECT_EQ(page(1 - c.dst_page)[4000], 0);
    }
}

TEST_F(DmaAreas, VideoRamToExtendedRamFlipped)
{
    // Mode 3 with both flips: the source walks right to left and bottom to top,
    // the destination in 64-byte lines left to right and top to bottom.
    memset(console_record.extended_ram, 0, CONSOLE_NVRAM_SIZE);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 8; x++) {
            uint32_t off = (uint32_t)((20 + y) * 40 + x / 4);
            int shift = 6 - 2 * (x & 3);
            page(1)[off] = (uint8_t)((page(1)[off] & ~(3 << shift)) | (((x + y) % 3 + 1) << shift));
        }
    regs(7, 22, 7, 2, 4, 5, 0xE4, 0, 0x01);
    bus_write(REG_DMC, 0x9F);
    dma_run();
    const uint8_t *xr = console_record.extended_ram;
    for (int line = 0; line < 3; line++)
        for (int i = 0; i < 8; i++) {
            int sx = 7 - i, sy = 22 - line;
            uint8_t want = (uint8_t)((sx + (sy - 20)) % 3 + 1);
            int dx = 4 + i;
            EXPECT_EQ(px(xr, (uint32_t)((5 + line) * 64 + dx / 4), dx & 3), want) << line << "," << i;
        }
}

TEST_F(DmaAreas, PendingTransferReadsItsRegistersAtTheHaltAndCanBeCancelled)
{
    // Registers changed after the start but before the halt are the ones used.
    sm85::Asm a = firmware();
    a.mov_R_i(REG_DMX1, 0);
    a.mov_R_i(REG_DMY1, 0);
    a.mov_R_i(REG_DMDX, 3);
    a.mov_R_i(REG_DMDY, 0);
    a.mov_R_i(REG_DMX2, 0);
    a.mov_R_i(REG_DMY2, 0);
    a.mov_R_i(REG_DMVP, 0x02);
    a.mov_R_i(REG_DMPL, 0xE4);
    a.mov_R_i(REG_DMC, 0x81);
    a.mov_R_i(REG_DMPL, 0x1B); // inverted, set after the start
    a.halt();
    load_spinning(a);
    memset(console_record.vram, 0, CONSOLE_VRAM_SIZE);
    page(0)[0] = 0x1B;
    console_run_frame();
    EXPECT_EQ(console_counters.dma_runs, 1u);
    EXPECT_EQ(page(1)[0], 0xE4);

    // A start bit cleared before the halt cancels the transfer.
    sm85::Asm b = firmware();
    b.mov_R_i(REG_DMDX, 3);
    b.mov_R_i(REG_DMVP, 0x02);
    b.mov_R_i(REG_DMPL, 0xE4);
    b.mov_R_i(REG_DMC, 0x81);
    b.mov_R_i(REG_DMC, 0x01);
    b.halt();
    load_spinning(b);
    console_reset_stats();
    memset(console_record.vram, 0, CONSOLE_VRAM_SIZE);
    page(0)[0] = 0x1B;
    console_run_frame();
    EXPECT_EQ(console_counters.dma_runs, 0u);
    EXPECT_EQ(page(1)[0], 0);
    EXPECT_EQ(reg(REG_IR0) & 0x80, 0);
}

TEST_F(DmaAreas, RomSourceFollowsTheSlotSelectedAtTheTransfer)
{
    insert_cart(0, [](uint32_t) { return (uint8_t)0x55; }); // every pixel 1
    insert_cart(1, [](uint32_t) { return (uint8_t)0xAA; }); // every pixel 2
    memset(console_record.vram, 0, CONSOLE_VRAM_SIZE);
    page(0)[0] = 0xFF; // the fallback's first pixels: 3
    struct {
        uint8_t p3;
        bool drop_slot1, drop_firmware;
        uint8_t bank;
        uint8_t want;
    } cases[] = {
        {0x40, false, false, 20, 1},
        {0x80, false, false, 20, 2},
        {0x80, false, false, 3, (uint8_t)((ext[3 * 16384] >> 6) & 3)},
        // The selected slot emptied after its selection: video RAM instead.
        {0x80, true, false, 20, 3},
        // No firmware image: the ROM source reads 0xFF.
        {0x80, false, true, 3, 3},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "P3 " << std::hex << (int)c.p3 << " bank " << std::dec << (int)c.bank);
        bus_write(REG_P3, c.p3);
        if (c.drop_slot1) {
            free(console_images.cart_slots[1]);
            console_images.cart_slots[1] = nullptr;
            EXPECT_EQ(console_record.selected_slot, 1);
        }
        if (c.drop_firmware) {
            free(console_images.external_image);
            console_images.external_image = nullptr;
        }
        regs(0, 0, 0, 0, 0, 50, 0xE4, c.bank, 0x02);
        bus_write(REG_DMC, 0x83);
        dma_run();
        EXPECT_EQ(px(page(1), 50 * 40, 0), c.want);
        page(1)[50 * 40] = 0;
    }
}

} // namespace
