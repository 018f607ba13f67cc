// Save-state image: layout, round trips that replay identically, and every refusal, each of
// which must leave the running console untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/console_internal.h"
#include "core/cpu.h"
#include "core/images.h"
#include "core/savestate.h"
#include "support/sm85_asm.h"

namespace {

using bytes = std::vector<uint8_t>;

// An image is an 8-byte header (a 4-byte tag and the record's size), the console record of 25,772
// bytes and the CPU's 292 bytes: 8 + 25,772 + 292 = 26,072. The tests cut images at 8 and 25,780,
// so a change to the record's layout means updating those cuts and the offsets in the patch table
// too.
constexpr size_t image_size = 26072;

// A small firmware that keeps every part of the console busy: display on, timer 0, a sound
// channel, and a loop that writes a counter through video RAM and the extended RAM.
bytes busy_firmware()
{
    // Assembled for 0x1020 because the code is copied to offset 0x20 of the internal image, which
    // the CPU sees from 0x1000. The two must move together or the jump target is wrong.
    sm85::Asm a(0x1020);
    a.mov_R_i(REG_LCC, 0xC0);
    a.mov_R_i(REG_TM0D, 3);
    a.mov_R_i(REG_TM0C, 0x82);
    a.mov_R_i(REG_SG0TL, 40);
    a.mov_R_i(REG_SG0L, 0x1F);
    a.mov_R_i(REG_SG0W + 1, 0x9C);
    a.mov_R_i(REG_SGC, 0x81);
    a.movw_rr_i(1, 0xA000); // rr1 = r8:r9
    a.movw_rr_i(2, 0xE010); // rr2 = r2:r3
    a.label("loop");
    a.inc_R(0);
    a.mov_pp_r(sm85::at_inc(1), 0);
    // The increment can carry the pointer out of the page. From 0xBFFF it reaches 0xC000; the AND
    // turns the high byte 0xC0 into 0x80 and the OR makes it 0xA0, so writing starts over at
    // 0xA000. High bytes 0xA0 to 0xBF pass through unchanged.
    a.and_R_i(8, 0xBF); // keep the pointer inside video RAM page 0
    a.or_R_i(8, 0xA0);
    a.mov_pp_r(sm85::at(2), 0);
    a.jmp(sm85::cc::t, "loop");
    bytes code = a.bytes();
    EXPECT_TRUE(a.ok()) << a.error();
    bytes internal(4096, 0xFF);
    memcpy(internal.data() + 0x20, code.data(), code.size());
    return internal;
}

bytes record_bytes()
{
    // Takes the raw bytes of the live global record, padding included, so comparisons are as
    // strict as the image itself, which stores the same bytes.
    const uint8_t *p = (const uint8_t *)&console_record;
    return bytes(p, p + sizeof(console_state));
}

bytes cpu_bytes()
{
    bytes b(cpu_state_size());
    cpu_save_state(b.data());
    return b;
}

// The console is global state, so each test rebuilds it: SetUp clears ROMs and the refresh
// override, installs the firmware and only then resets. CPU clock and timer mode are not restored
// here; a test that changes them has to put them back.
class SaveState : public ::testing::Test {
protected:
    char msg[256];

    void SetUp() override
    {
        console_init();
        console_unload_roms();
        console_set_refresh_override(0);
        bytes internal = busy_firmware();
        bytes external(262144, 0x5A);
        install_firmware(internal, external);
        console_reset();
    }
    void TearDown() override
    {
        console_set_refresh_override(0);
        console_unload_roms();
    }

    // Firmware straight into the console's buffers (the loaders have their own tests).
    void install_firmware(const bytes &internal, const bytes &external)
    {
        // Exactly 4096 and 262144 bytes are read, so the vectors passed in must be at least that
        // long. The remap comes last, once the new buffer and the loaded flag are in place.
        memcpy(console_images.internal_image, internal.data(), 4096);
        console_images.external_image = (uint8_t *)malloc(262144);
        memcpy(console_images.external_image, external.data(), 262144);
        console_images.bios_loaded = 1;
        console_remap();
    }

    void load_cart(int slot, uint8_t fill)
    {
        // One value fills the whole cartridge, so a read from any part of it tells which cartridge
        // is mapped.
        bytes cart(65536, fill);
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_EQ(cart_install_image((unsigned)slot, cart.data(), cart.size(), msg, sizeof msg), 0);
    }

    bytes take()
    {
        // The buffer has exactly the image's size, so image.end() is also the end of the CPU part.
        // The check is an EXPECT because ASSERT cannot be used in a function that returns a value.
        bytes image(image_size);
        EXPECT_EQ(savestate_write(image.data(), image.size()), 0);
        return image;
    }
};

// Offsets count from the start of the record, hence the 8 added for the header. The type argument
// decides how many bytes are overwritten, so callers name it to match the field's width; memcpy
// lets the offset be unaligned.
template <typename T>
void put(bytes &image, size_t record_offset, T value)
{
    memcpy(image.data() + 8 + record_offset, &value, sizeof value);
}

TEST_F(SaveState, SizeAndLayout)
{
    EXPECT_EQ(savestate_size(), image_size);
    // One byte too few must fail before anything is written: every 0xEE filler byte has to
    // survive.
    bytes small(image_size - 1, 0xEE);
    EXPECT_EQ(savestate_write(small.data(), small.size()), -1);
    EXPECT_EQ(std::count(small.begin(), small.end(), 0xEE), (long)small.size());

    for (int i = 0; i < 3; i++)
        console_run_frame();
    // An oversized buffer is allowed, and the 3,928 filler bytes after the image must stay as they
    // were.
    bytes big(30000, 0xEE);
    ASSERT_EQ(savestate_write(big.data(), big.size()), 0);
    EXPECT_EQ(memcmp(big.data(), "TGC1", 4), 0);
    uint32_t size_field;
    memcpy(&size_field, big.data() + 4, 4);
    // The size field counts the record alone, without the header or the CPU part: 25,780 - 8 =
    // 25,772.
    EXPECT_EQ(size_field, 25772u);
    EXPECT_EQ(bytes(big.begin() + 8, big.begin() + 25780), record_bytes());
    EXPECT_EQ(bytes(big.begin() + 25780, big.begin() + image_size), cpu_bytes());
    EXPECT_EQ(std::count(big.begin() + image_size, big.end(), 0xEE), (long)(30000 - image_size));
}

TEST_F(SaveState, RoundTripReplaysIdentically)
{
    load_cart(0, 0x33);
    for (int i = 0; i < 5; i++)
        console_run_frame();
    // The image is taken at frame 5 and frames 6 to 9 are then played twice, once straight on and
    // once after loading. Equal record, CPU and shades at the end show that nothing influencing
    // those frames was left out of the image.
    bytes image = take();
    for (int i = 0; i < 4; i++)
        console_run_frame();
    bytes record_after = record_bytes(), cpu_after = cpu_bytes();
    bytes shades_after(console_frame_buffer(), console_frame_buffer() + CONSOLE_SHADE_BUFFER_SIZE);
    // Guards against an empty proof: if the four frames changed nothing, the comparisons after the
    // load would pass even if loading did nothing.
    ASSERT_NE(bytes(image.begin() + 8, image.begin() + 25780), record_after) << "the firmware should change the record";

    ASSERT_EQ(savestate_read(image.data(), image.size()), 0);
    EXPECT_EQ(bytes(image.begin() + 8, image.begin() + 25780), record_bytes());
    EXPECT_EQ(bytes(image.begin() + 25780, image.end()), cpu_bytes());
    for (int i = 0; i < 4; i++)
        console_run_frame();
    EXPECT_EQ(record_bytes(), record_after);
    EXPECT_EQ(cpu_bytes(), cpu_after);
    EXPECT_EQ(bytes(console_frame_buffer(), console_frame_buffer() + CONSOLE_SHADE_BUFFER_SIZE), shades_after);
}

TEST_F(SaveState, BadHeadersAreRefused)
{
    bytes image = take();
    // Moves the console on from the image, so that a refused load which had already copied
    // something would show in the final comparison.
    console_run_frame();
    bytes before = record_bytes();
    EXPECT_EQ(savestate_read(image.data(), image_size - 1), -1);
    bytes bad = image;
    bad[3] = '2';
    EXPECT_EQ(savestate_read(bad.data(), bad.size()), -1);
    bad = image;
    // The size is stored low byte first and 25,772 is 0x64AC, so 0xAD in byte 4 makes it one too
    // large. Starting again from the good image keeps the tag valid, leaving the size as the only
    // error.
    bad[4] = 0xAD; // 25,773
    EXPECT_EQ(savestate_read(bad.data(), bad.size()), -1);
    EXPECT_EQ(record_bytes(), before);
}

TEST_F(SaveState, CartridgeSlotsMustHoldImages)
{
    load_cart(0, 0x11);
    console_reset();
    bus_write(REG_P3, 0x40);
    bus_write(REG_MMU2, 40);
    // Source 1 stands for slot 0 and source 2 for slot 1. The assertion makes sure the image
    // really depends on the cartridge in slot 0.
    ASSERT_EQ(console_record.bank_source[2], 1);
    bytes image = take();

    cart_unload(0);
    // Taken after the unload, so the comparison covers the refused load alone.
    bytes before = record_bytes(), cpu_before = cpu_bytes();
    EXPECT_EQ(savestate_read(image.data(), image.size()), -1);
    EXPECT_EQ(record_bytes(), before);
    EXPECT_EQ(cpu_bytes(), cpu_before);

    load_cart(0, 0x22); // any game will do
    EXPECT_EQ(savestate_read(image.data(), image.size()), 0);
    // The byte comes from the new cartridge: the image stores which slot is mapped, not the
    // cartridge's contents.
    EXPECT_EQ(bus_read(0x4000), 0x22);
}

TEST_F(SaveState, NoCartridgeAtAll)
{
    bytes image = take();
    // 255 means that no slot is selected, so empty slots are no reason to refuse this image.
    ASSERT_EQ(console_record.selected_slot, 255);
    console_run_frame();
    EXPECT_EQ(savestate_read(image.data(), image.size()), 0);
}

// One row of the table: the patch edits a copy of a valid image, and accepted says whether the
// load must then succeed.
struct patch_case {
    const char *what;
    std::function<void(bytes &)> patch;
    bool accepted;
};

TEST_F(SaveState, ImpossibleValuesAreRefusedBeforeAnythingChanges)
{
    // Only slot 1 is filled, so the same table can try a present slot and an empty one.
    load_cart(1, 0x44);
    console_reset();
    bytes base = take();
    // Most rows come in pairs on either side of a limit, such as 343,800 and 343,801. Rows that
    // set several fields do so to keep the others valid, so that a refusal comes from the value
    // named.
    const std::vector<patch_case> cases = {
        // Memory mapping.
        {"selected slot 1 (present)", [](bytes &b) { put<uint8_t>(b, 25628, 1); }, true},
        {"selected slot 0 (empty)", [](bytes &b) { put<uint8_t>(b, 25628, 0); }, false},
        {"selected slot 5", [](bytes &b) { put<uint8_t>(b, 25628, 5); }, false},
        {"selected slot 127", [](bytes &b) { put<uint8_t>(b, 25628, 127); }, false},
        {"selected slot 128", [](bytes &b) { put<uint8_t>(b, 25628, 128); }, true},
        {"window source 3", [](bytes &b) { put<uint8_t>(b, 25601, 3); }, false},
        {"window on empty slot 0", [](bytes &b) { put<uint8_t>(b, 25604, 1); }, false},
        {"window on slot 1",
         [](bytes &b) {
             // Window 4 has its source at 25600 + 4 and its 32-bit offset at 25608 + 4 * 4. Bank
             // 255 of 8,192 bytes starts at 2,088,960, the last offset allowed.
             put<uint8_t>(b, 25604, 2);
             put<uint32_t>(b, 25608 + 16, 2088960);
         },
         true},
        {"cartridge offset past bank 255",
         [](bytes &b) {
             put<uint8_t>(b, 25604, 2);
             put<uint32_t>(b, 25608 + 16, 2088961);
         },
         false},
        {"firmware offset at bank 31", [](bytes &b) { put<uint32_t>(b, 25608 + 4, 253952); }, true},
        {"firmware offset past bank 31", [](bytes &b) { put<uint32_t>(b, 25608 + 4, 253953); }, false},
        {"DMBR 0x7F", [](bytes &b) { put<uint8_t>(b, 0x3C, 0x7F); }, true},
        {"DMBR 0x80", [](bytes &b) { put<uint8_t>(b, 0x3C, 0x80); }, false},
        {"unbanked window entry set", [](bytes &b) { put<uint8_t>(b, 25605, 1); }, false},
        {"window 0 offset set", [](bytes &b) { put<uint32_t>(b, 25608, 8192); }, false},
        // Frame budget and counters.
        {"budget 343,800", [](bytes &b) { put<uint32_t>(b, 25632, 343800); }, true},
        {"budget 343,801", [](bytes &b) { put<uint32_t>(b, 25632, 343801); }, false},
        {"budget past one second at the fastest clock", [](bytes &b) { put<uint32_t>(b, 25632, 20000000); }, false},
        {"budget 2^31 - 1", [](bytes &b) { put<uint32_t>(b, 25632, 0x7FFFFFFF); }, false},
        {"budget 0", [](bytes &b) { put<uint32_t>(b, 25632, 0); }, false},
        {"budget 16,741",
         [](bytes &b) {
             // The smallest budget is one frame at the slowest clock: 1,000,000 / 59.732155 is
             // 16,741.4, cut to 16,741. Frame cycles are set to 0 because they must stay below the
             // budget.
             put<uint32_t>(b, 25632, 16741);
             put<uint32_t>(b, 25636, 0);
         },
         true},
        {"budget 16,740",
         [](bytes &b) {
             put<uint32_t>(b, 25632, 16740);
             put<uint32_t>(b, 25636, 0);
         },
         false},
        {"frame cycles at the budget", [](bytes &b) { put<uint32_t>(b, 25636, 82287); }, false},
        {"frame cycles just below", [](bytes &b) { put<uint32_t>(b, 25636, 82286); }, true},
        {"timer 0 tick 1, cycles 0",
         [](bytes &b) {
             // A tick of 1 leaves 0 as the only valid cycle count, since the count must be below
             // the tick.
             put<uint8_t>(b, 25640, 1);
             put<uint32_t>(b, 25648, 1);
         },
         true},
        {"timer 0 cycles far past the tick",
         [](bytes &b) {
             put<uint8_t>(b, 25640, 1);
             put<uint32_t>(b, 25648, 1);
             put<uint32_t>(b, 25644, 0xFFFFFFF0);
         },
         false},
        {"timer 1 tick above the largest prescaler", [](bytes &b) { put<uint32_t>(b, 25664, 65537); }, false},
        {"timer 1 tick 65536, cycles 65535",
         [](bytes &b) {
             put<uint32_t>(b, 25664, 65536);
             put<uint32_t>(b, 25660, 65535);
         },
         true},
        {"clock timer enabled with period 0", [](bytes &b) { put<uint8_t>(b, 25672, 1); }, false},
        {"clock timer disabled with period 0", [](bytes &b) { put<uint8_t>(b, 25672, 0); }, true},
        {"clock timer one minute",
         [](bytes &b) {
             put<uint8_t>(b, 25672, 1);
             put<uint32_t>(b, 25680, 60u * 4915200);
             put<uint32_t>(b, 25676, 7);
         },
         true},
        {"clock timer cycles past the period",
         [](bytes &b) {
             // A count equal to the period is already too large; the last valid one is 4,915,199.
             put<uint8_t>(b, 25672, 1);
             put<uint32_t>(b, 25680, 4915200);
             put<uint32_t>(b, 25676, 4915200);
         },
         false},
        {"sound step 1 with cycles far past it",
         [](bytes &b) {
             put<uint32_t>(b, 25740, 1);
             put<uint32_t>(b, 25732, 0xF0000000);
         },
         false},
        {"sound step above the fastest clock", [](bytes &b) { put<uint32_t>(b, 25744, 20000001); }, false},
        {"sound step 0 (never reset)",
         [](bytes &b) {
             // A step of 0 is exempt from the rule that cycles stay below the step, so 999 passes.
             put<uint32_t>(b, 25740, 0);
             put<uint32_t>(b, 25732, 999);
         },
         true},
        {"wave index 32", [](bytes &b) { put<uint8_t>(b, 25728, 32); }, true},
        {"wave index 40", [](bytes &b) { put<uint8_t>(b, 25729, 40); }, false},
        {"sample 16", [](bytes &b) { put<uint8_t>(b, 25730, 16); }, false},
        {"noise cycles beyond any period", [](bytes &b) { put<uint32_t>(b, 25748, 131070); }, false},
        {"noise register with bit 15", [](bytes &b) { put<uint16_t>(b, 25752, 0x8000); }, false},
        // The largest values a running console makes still load.
        {"clock timer one minute at the fastest clock",
         [](bytes &b) {
             // 60 seconds at 20,000,000 Hz is 1,200,000,000 cycles, which still fits in 32 bits,
             // with the count one below it.
             put<uint8_t>(b, 25672, 1);
             put<uint32_t>(b, 25680, 1200000000);
             put<uint32_t>(b, 25676, 1199999999);
         },
         true},
        {"clock timer one second at the slowest clock",
         [](bytes &b) {
             put<uint8_t>(b, 25672, 1);
             put<uint32_t>(b, 25680, 1000000);
             put<uint32_t>(b, 25676, 999999);
         },
         true},
        {"clock timer period below the slowest clock",
         [](bytes &b) {
             put<uint8_t>(b, 25672, 1);
             put<uint32_t>(b, 25680, 999999);
         },
         false},
        {"sound step of the fastest clock",
         [](bytes &b) {
             put<uint32_t>(b, 25740, 20000000);
             put<uint32_t>(b, 25732, 19999999);
         },
         true},
        {"noise cycles just below twice the largest period", [](bytes &b) { put<uint32_t>(b, 25748, 131069); }, true},
        {"sample 15, index 0",
         [](bytes &b) {
             put<uint8_t>(b, 25731, 15);
             put<uint8_t>(b, 25729, 0);
         },
         true},
    };
    for (const patch_case &c : cases) {
        // Accepted rows leave their patched values in the console, so each row starts from a
        // reset. The extra frame makes the live state differ from the base image.
        console_reset();
        console_run_frame();
        bytes before = record_bytes(), cpu_before = cpu_bytes();
        bytes image = base;
        c.patch(image);
        int r = savestate_read(image.data(), image.size());
        if (c.accepted) {
            EXPECT_EQ(r, 0) << c.what;
            // An accepted value must arrive byte for byte, not clamped to something else.
            EXPECT_EQ(bytes(image.begin() + 8, image.begin() + 25780), record_bytes()) << c.what;
        } else {
            EXPECT_EQ(r, -1) << c.what;
            EXPECT_EQ(record_bytes(), before) << c.what;
            EXPECT_EQ(cpu_bytes(), cpu_before) << c.what;
        }
    }
}

TEST_F(SaveState, StatesAtTheClockAndSettingExtremesLoad)
{
    // Longest frame, one-minute clock timer, slowest timer 1, longest sound and noise periods.
    sm85::Asm a(0x1020);
    // Overwrites only the start of the busy firmware. The leftover code behind it is not reached,
    // because this program ends by jumping to itself.
    a.mov_R_i(REG_LCDH, 0x1F);
    a.mov_R_i(REG_LCDV, 0x1F);
    a.mov_R_i(REG_CLKT, 0xC0);
    a.mov_R_i(REG_TM1C, 0x87);
    a.mov_R_i(REG_TM0C, 0x80);
    a.mov_R_i(REG_SG0TH, 0xFF);
    a.mov_R_i(REG_SG0TL, 0xFF);
    a.mov_R_i(REG_SG2TH, 0xFF);
    a.mov_R_i(REG_SG2TL, 0xFF);
    a.mov_R_i(REG_SGC, 0x85);
    a.label("loop");
    a.jmp(sm85::cc::t, "loop");
    bytes code = a.bytes();
    ASSERT_TRUE(a.ok()) << a.error();
    memcpy(console_images.internal_image + 0x20, code.data(), code.size());
    for (uint32_t clock : {1000000u, 20000000u}) {
        for (int mode : {0, 1, 2}) {
            // Two clocks and three modes give six combinations, each tried with an image from
            // reset and one after three frames. A limit that is too tight would refuse a state the
            // console itself produced.
            console_set_cpu_clock(clock);
            console_set_timer_mode(mode);
            console_reset();
            bytes at_reset = take();
            EXPECT_EQ(savestate_read(at_reset.data(), at_reset.size()), 0) << clock << " Hz, mode " << mode;
            for (int i = 0; i < 3; i++)
                console_run_frame();
            // Shows that the firmware's settings took hold: 191 * 1800 = 343,800 cycles, the
            // longest frame the LCD registers make. Otherwise the loads would prove nothing about
            // the extremes.
            ASSERT_EQ(console_record.cycles_per_frame, 191u * 1800u);
            ASSERT_TRUE(console_record.clkt_enabled);
            bytes running = take();
            EXPECT_EQ(savestate_read(running.data(), running.size()), 0) << clock << " Hz, mode " << mode;
        }
    }
    // SetUp does not touch these two, so without the restore later tests would run at 20 MHz in
    // mode 2.
    console_set_cpu_clock(4915200);
    console_set_timer_mode(0);
}

TEST_F(SaveState, LongFramesOfAFixedRateAreAccepted)
{
    // 2 Hz at the default clock: 2,457,600 cycles, longer than the LCD registers make,
    // but what the setting itself makes. Budgets up to it load while it is in force.
    console_set_refresh_override(2);
    console_reset();
    bytes image = take();
    ASSERT_EQ(console_record.cycles_per_frame, 2457600u);
    EXPECT_EQ(savestate_read(image.data(), image.size()), 0);
    bytes shorter = image, longer = image;
    // With the override on, the bound is 4,915,200 / 2 = 2,457,600: 100,000 loads, and one cycle
    // above the bound does not.
    put<uint32_t>(shorter, 25632, 100000);
    put<uint32_t>(longer, 25632, 2457601);
    EXPECT_EQ(savestate_read(shorter.data(), shorter.size()), 0);
    EXPECT_EQ(savestate_read(longer.data(), longer.size()), -1);
    // Without the setting the LCD registers' longest frame is the bound.
    console_set_refresh_override(0);
    // The same image that loaded above is now refused, as the bound depends on the setting in
    // force at load time and 2,457,600 exceeds 343,800.
    EXPECT_EQ(savestate_read(image.data(), image.size()), -1);
    put<uint32_t>(shorter, 25632, 343800);
    EXPECT_EQ(savestate_read(shorter.data(), shorter.size()), 0);
}

TEST_F(SaveState, OutsideStateIsKept)
{
    bytes image = take();
    for (int i = 0; i < 3; i++)
        console_run_frame();
    int16_t samples[16];
    size_t queued_before = 0;
    uint8_t byte = 0x41;
    // Pushed after the image was taken and before the space is measured, so a load that emptied or
    // rewound the receive queue would change the space.
    serial_rx_push(&byte, 1);
    size_t rx_space = serial_rx_space();
    console_stats stats_before;
    console_get_stats(&stats_before);
    ASSERT_EQ(savestate_read(image.data(), image.size()), 0);
    console_stats stats_after;
    console_get_stats(&stats_after);
    // The image dates from before the three frames, so a load that took the frame count back would
    // differ here.
    EXPECT_EQ(stats_after.frames, stats_before.frames);
    EXPECT_EQ(serial_rx_space(), rx_space);
    // The samples come from the frames run before the load; getting all 16 shows that loading did
    // not drain the ring.
    queued_before = audio_read_samples(samples, 16);
    EXPECT_EQ(queued_before, 16u) << "the audio ring keeps its samples";
    EXPECT_TRUE(console_images.bios_loaded);
}

} // namespace
