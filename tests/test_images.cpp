// Firmware and cartridge images: loaders, size rules and mirroring, the header title, slot
// release, and the rule that a failed load changes nothing.
#include <optional>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/console_internal.h"
#include "core/images.h"
#include "platform/file_read.h"
#include "support/files.h"
#include "support/zip_writer.h"

namespace {

using bytes = std::vector<uint8_t>;

// Multiplying by 13, an odd number, makes any 256 consecutive steps visit all byte values, and
// adding i >> 8 shifts each 256-byte block by one, so neighbouring blocks differ. With seed 5,
// byte 0 is 5, byte 1 is 18 and byte 256 is 6. The whole sequence repeats after 65536 bytes, so
// offsets that far apart hold equal values.
bytes pattern(size_t n, uint8_t seed)
{
    bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(seed + i * 13 + (i >> 8));
    return b;
}

// The tests work on the global console_images, so state would leak from one test to the next.
// SetUp and TearDown both unload the images for that reason, and the *_now helpers return copies
// that stay valid after a later load replaces or frees the originals.
class Images : public ::testing::Test {
protected:
    // Optional, so that SetUp can create the directory at a chosen moment. It is destroyed with
    // the fixture object, which happens after TearDown.
    std::optional<testfs::scoped_dir> scratch;
    std::string dir;
    char msg[512];

    void SetUp() override
    {
        // The programs' opener: regular files only, never waiting on a FIFO.
        images_set_file_opener(file_open_regular);
        console_init();
        console_unload_roms();
        // CrcCheckWithoutExternalImage expects the checksum of 4096 zero bytes, so the internal
        // image must not keep anything from an earlier test.
        memset(console_images.internal_image, 0, sizeof console_images.internal_image);
        scratch.emplace("images");
        dir = scratch->path;
        // Failing assertions print msg, so it has to be a terminated string even before a loader
        // writes to it.
        msg[0] = '\0';
    }
    void TearDown() override
    {
        console_unload_roms();
        images_set_file_opener(nullptr);
    }

    // Uses EXPECT rather than ASSERT because a fatal assertion can only appear in a function that
    // returns void. The returned path is a temporary in many calls; its c_str() lives until the
    // end of the full expression, which covers the loader call.
    std::string file(const std::string &name, const bytes &data)
    {
        std::string path = dir + "/" + name;
        EXPECT_TRUE(testfs::write_file(path, data));
        return path;
    }

    // Loads a known firmware pair and returns copies of what the console holds.
    void load_good_firmware()
    {
        // A failed ASSERT leaves just this helper, not the test that called it. Both sizes are
        // exact, so the images hold the patterns without padding or cutting.
        ASSERT_EQ(bios_load_files(file("good_int.bin", pattern(4096, 1)).c_str(),
                                  file("good_ext.bin", pattern(262144, 2)).c_str(), msg, sizeof msg),
                  0)
            << msg;
    }
    bytes internal_now() { return bytes(console_images.internal_image, console_images.internal_image + 4096); }
    // Gives an empty vector when no image is held, so a before and after comparison also works
    // without firmware.
    bytes external_now()
    {
        if (!console_images.external_image)
            return {};
        return bytes(console_images.external_image, console_images.external_image + CONSOLE_EXTERNAL_IMAGE_SIZE);
    }
    // The index is not checked, so callers must pass a slot that exists. An empty slot gives an
    // empty vector.
    bytes slot_now(int slot)
    {
        if (!console_images.cart_slots[slot])
            return {};
        return bytes(console_images.cart_slots[slot], console_images.cart_slots[slot] + CONSOLE_CART_IMAGE_SIZE);
    }
};

TEST_F(Images, FirmwarePairWithShortExternalImage)
{
    // Different seeds make the two images distinguishable, so swapping them would fail the
    // comparisons below.
    bytes internal = pattern(4096, 5), external = pattern(100, 6);
    ASSERT_EQ(bios_load_files(file("internal.bin", internal).c_str(), file("external.bin", external).c_str(), msg,
                              sizeof msg),
              0)
        << msg;
    EXPECT_TRUE(console_images.bios_loaded);
    EXPECT_EQ(internal_now(), internal);
    bytes ext = external_now();
    ASSERT_EQ(ext.size(), 262144u);
    EXPECT_TRUE(std::equal(external.begin(), external.end(), ext.begin()));
    // Bytes 0 to 99 come from the file and the remaining 262044 must be padding.
    EXPECT_EQ(std::count(ext.begin() + 100, ext.end(), 0xFF), 262144 - 100);
    // The bus sees the new images at once: internal ROM at 0x1000, firmware bank 0 in window 1.
    console_reset();
    EXPECT_EQ(bus_read(0x1000), internal[0]);
    EXPECT_EQ(bus_read(0x1FFF), internal[4095]);
    // Offset 99 is the last byte of the file and offset 100 the first byte of padding, so the two
    // reads pin the boundary through the bus.
    EXPECT_EQ(bus_read(0x2000 + 99), external[99]);
    EXPECT_EQ(bus_read(0x2000 + 100), 0xFF);

    // Starting at 1 rather than 0 shows that the call really stores its results.
    uint32_t icrc = 1, ecrc = 1;
    EXPECT_EQ(bios_crc_check(&icrc, &ecrc), 0);
    EXPECT_EQ(icrc, crc32_compute(internal.data(), 4096));
    // The external checksum covers all 262144 bytes, padding included, not just the 100 that came
    // from the file.
    EXPECT_EQ(ecrc, crc32_compute(ext.data(), ext.size()));
    // Either result may be left out by passing a null pointer.
    EXPECT_EQ(bios_crc_check(nullptr, nullptr), 0);
}

TEST_F(Images, LongExternalImageIsCutAt256K)
{
    // The file is 37856 bytes over the limit. The excess is dropped without an error, unlike an
    // internal image of the wrong size.
    bytes external = pattern(300000, 7);
    ASSERT_EQ(
        bios_load_files(file("i.bin", pattern(4096, 1)).c_str(), file("e.bin", external).c_str(), msg, sizeof msg), 0);
    EXPECT_EQ(external_now(), bytes(external.begin(), external.begin() + 262144));
}

TEST_F(Images, CrcCheckWithoutExternalImage)
{
    // ecrc starts at 1 so that the expected 0 proves it was written.
    uint32_t icrc = 0, ecrc = 1;
    EXPECT_EQ(bios_crc_check(&icrc, &ecrc), 0);
    EXPECT_EQ(ecrc, 0u);
    bytes zeros(4096, 0);
    EXPECT_EQ(icrc, crc32_compute(zeros.data(), 4096));
}

TEST_F(Images, FirmwareFileFailuresLeaveTheImagesAlone)
{
    load_good_firmware();
    bytes before_int = internal_now(), before_ext = external_now();
    std::string good = dir + "/good_ext.bin";
    std::string missing = dir + "/missing.bin";
    std::string empty = file("empty.bin", {});
    // One byte below and one byte above the required 4096, since the internal image is neither
    // padded nor cut.
    std::string short_int = file("short.bin", pattern(4095, 3));
    std::string long_int = file("long.bin", pattern(4097, 3));
    std::string ok_int = file("ok.bin", pattern(4096, 9));
    // The rows with ok_int matter most for the rule that nothing changes: the internal file is
    // valid and has its own seed, so storing it before the external file has been checked would
    // show up as a changed internal image.
    struct row {
        std::string internal, external, msg;
    } rows[] = {
        {missing, good, "Cannot open " + missing},
        {dir, good, "Cannot open " + dir},
        {empty, good, empty + " is empty"},
        {ok_int, missing, "Cannot open " + missing},
        {ok_int, empty, empty + " is empty"},
        {short_int, good, short_int + " should be 4096 bytes (got 4095)"},
        {long_int, good, long_int + " should be 4096 bytes (got 4097)"},
    };
    for (const row &r : rows) {
        // Cleared for every row, so a message left by the previous row cannot satisfy the
        // comparison.
        msg[0] = '\0';
        EXPECT_EQ(bios_load_files(r.internal.c_str(), r.external.c_str(), msg, sizeof msg), -1) << r.msg;
        EXPECT_EQ(std::string(msg), r.msg);
        EXPECT_EQ(internal_now(), before_int) << r.msg;
        EXPECT_EQ(external_now(), before_ext) << r.msg;
        EXPECT_TRUE(console_images.bios_loaded);
    }
    // Without firmware loaded before, a failure leaves it unloaded.
    console_unload_roms();
    EXPECT_EQ(bios_load_files(short_int.c_str(), good.c_str(), msg, sizeof msg), -1);
    EXPECT_FALSE(console_images.bios_loaded);
    EXPECT_EQ(console_images.external_image, nullptr);
}

TEST_F(Images, FirmwareFromZip)
{
    // The archive puts an unrelated entry first and the two images in a folder with mixed-case
    // names, so finding them must depend on neither position, folder nor letter case.
    bytes internal = pattern(4096, 11), external = pattern(200000, 12);
    std::string zip = file("console.zip", testzip::build({{"readme.txt", pattern(10, 1)},
                                                          {"console/INTERNAL.BIN", internal, 8},
                                                          {"console/External.bin", external, 8}})
                                              .bytes);
    ASSERT_EQ(bios_load_zip(zip.c_str(), msg, sizeof msg), 0) << msg;
    EXPECT_EQ(internal_now(), internal);
    bytes ext = external_now();
    EXPECT_TRUE(std::equal(external.begin(), external.end(), ext.begin()));
    EXPECT_EQ(ext[200000], 0xFF);
    EXPECT_TRUE(console_images.bios_loaded);

    // An empty external entry is accepted and leaves the external image all 0xFF.
    std::string zip2 = file("empty_ext.zip", testzip::build({{"internal.bin", internal}, {"external.bin", {}}}).bytes);
    ASSERT_EQ(bios_load_zip(zip2.c_str(), msg, sizeof msg), 0) << msg;
    ext = external_now();
    // The previous load left 200000 pattern bytes here, so a full count of 0xFF also shows that
    // nothing of the old image survives. An empty external file outside a zip is refused instead.
    EXPECT_EQ(std::count(ext.begin(), ext.end(), 0xFF), 262144);
}

TEST_F(Images, FirmwareZipFailures)
{
    load_good_firmware();
    bytes before_int = internal_now(), before_ext = external_now();
    bytes internal = pattern(4096, 11), external = pattern(1000, 12);
    std::string not_zip = file("plain.zip", pattern(5000, 1));
    std::string no_ext = file("no_ext.zip", testzip::build({{"internal.bin", internal}}).bytes);
    std::string no_int = file("no_int.zip", testzip::build({{"external.bin", external}}).bytes);
    std::string big_int =
        file("big_int.zip", testzip::build({{"internal.bin", pattern(4097, 1)}, {"external.bin", external}}).bytes);
    testzip::archive bad = testzip::build({{"internal.bin", internal}, {"external.bin", external}});
    // In the zip format the CRC-32 sits 16 bytes into a central directory record. Index 1 is
    // external.bin, so internal.bin is still intact and the failure comes after a good first
    // entry, which must not be stored.
    bad.bytes[bad.central_offsets[1] + 16] ^= 0xFF;
    std::string bad_crc = file("bad_crc.zip", bad.bytes);
    std::string missing = dir + "/missing.zip";
    struct row {
        std::string path, msg;
    } rows[] = {
        {missing, "Cannot open " + missing},
        {not_zip, not_zip + " is not a zip archive"},
        {no_int, "internal.bin not found in zip"},
        {no_ext, "external.bin not found in zip"},
        {big_int, "internal.bin in " + big_int + " should be 4096 bytes"},
        {bad_crc, "Zip entry failed its CRC check"},
    };
    for (const row &r : rows) {
        msg[0] = '\0';
        EXPECT_EQ(bios_load_zip(r.path.c_str(), msg, sizeof msg), -1) << r.msg;
        EXPECT_EQ(std::string(msg), r.msg);
        EXPECT_EQ(internal_now(), before_int) << r.msg;
        EXPECT_EQ(external_now(), before_ext) << r.msg;
    }
}

TEST_F(Images, CartridgeMirroring)
{
    struct row {
        // Neither 3 nor 100000 divides 2097152, so the last copy is cut short: two bytes remain
        // for the first and 97152 for the second. The largest size fills the slot exactly once.
        size_t size;
    } rows[] = {{3}, {32768}, {65536}, {100000}, {262144}, {524288}, {1048576}, {2097152}};
    for (const row &r : rows) {
        bytes image = pattern(r.size, (uint8_t)r.size);
        ASSERT_EQ(cart_install_image(0, image.data(), image.size(), msg, sizeof msg), 0) << r.size;
        // Read again after each install, because the slot may have been given a new buffer.
        const uint8_t *slot = console_images.cart_slots[0];
        ASSERT_NE(slot, nullptr);
        // One flag for the whole comparison avoids two million separate assertions per row and
        // stops at the first difference.
        bool same = true;
        for (size_t i = 0; i < CONSOLE_CART_IMAGE_SIZE && same; i++)
            same = slot[i] == image[i % r.size];
        EXPECT_TRUE(same) << r.size;
    }
    // The 32 KB case read at the offsets a game would use.
    bytes small = pattern(32768, 4);
    ASSERT_EQ(cart_install_image(1, small.data(), small.size(), msg, sizeof msg), 0);
    // These are the second copy, the copy that starts at the 256 KB mark, and the last one, which
    // ends exactly at 0x200000.
    for (size_t at : {0x8000u, 0x40000u, 0x1F8000u})
        EXPECT_EQ(memcmp(console_images.cart_slots[1] + at, small.data(), small.size()), 0) << at;
}

TEST_F(Images, CartridgeOfOnePointSevenFiveMegabytesStartsAt256K)
{
    // 1835008 is 0x1C0000, and 0x40000 + 0x1C0000 = 0x200000, so the image ends exactly at the end
    // of the slot. This size is not mirrored: the space in front is filled with 0xFF.
    bytes image = pattern(1835008, 3);
    ASSERT_EQ(cart_install_image(0, image.data(), image.size(), msg, sizeof msg), 0);
    const uint8_t *slot = console_images.cart_slots[0];
    EXPECT_EQ(std::count(slot, slot + 0x40000, 0xFF), 0x40000);
    EXPECT_EQ(memcmp(slot + 0x40000, image.data(), image.size()), 0);
}

TEST_F(Images, CartridgeFailuresKeepTheSlot)
{
    bytes first = pattern(65536, 1);
    ASSERT_EQ(cart_install_image(0, first.data(), first.size(), msg, sizeof msg), 0);
    // The pointer is kept as well as the contents, so replacing the buffer with an identical copy
    // would also be noticed.
    uint8_t *kept = console_images.cart_slots[0];
    bytes before = slot_now(0);

    std::string too_big = file("big.bin", bytes(2097153, 0x11));
    std::string fine = file("fine.bin", pattern(1000, 2));
    std::string missing = dir + "/missing.bin";
    // A pipe would block the open until something writes to it; it is refused like a folder.
    std::string fifo = dir + "/pipe.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The rows fix the order of the checks too: slot 2 with a missing file reports the file, while
    // slot 2 with a readable file reports the slot. An empty plain file and an empty zip entry get
    // different messages.
    struct row {
        int slot;
        std::string path, msg;
    } rows[] = {
        {0, too_big, "Unsupported cartridge size (2097153 bytes; max 2 MB)"},
        {2, fine, "Bad slot"},
        {-1, fine, "Bad slot"},
        {2, missing, "Cannot open " + missing},
        {0, missing, "Cannot open " + missing},
        {0, dir, "Cannot open " + dir},
        {0, fifo, "Cannot open " + fifo},
        {0, file("empty.bin", {}), dir + "/empty.bin is empty"},
        {0, file("empty_entry.zip", testzip::build({{"e.bin", {}}}).bytes),
         "Unsupported cartridge size (0 bytes; max 2 MB)"},
        {0, file("folders.zip", testzip::build({{"a/", {}}}).bytes), "Zip archive is empty"},
    };
    for (const row &r : rows) {
        msg[0] = '\0';
        EXPECT_EQ(cart_load_file(r.slot, r.path.c_str(), msg, sizeof msg), -1) << r.msg;
        EXPECT_EQ(std::string(msg), r.msg);
        EXPECT_EQ(console_images.cart_slots[0], kept);
        EXPECT_EQ(console_images.cart_slots[1], nullptr);
    }
    EXPECT_EQ(slot_now(0), before);
    EXPECT_EQ(cart_install_image(0, first.data(), 0, msg, sizeof msg), -1);
    EXPECT_STREQ(msg, "Unsupported cartridge size (0 bytes; max 2 MB)");
}

// Huge files (sparse, so they take no room) are refused by their size, or only their used start is read.
TEST_F(Images, HugeFilesAreRefusedOrReadOnlyAsFarAsUsed)
{
    const uint64_t ten_gb = 10ull << 30;
    // Writes 16 bytes and then extends the file with truncate; the added part reads as zeros
    // without taking disk space.
    auto huge = [&](const std::string &name) {
        std::string path = dir + "/" + name;
        EXPECT_TRUE(testfs::write_file(path, pattern(16, 7)));
        EXPECT_EQ(truncate(path.c_str(), (off_t)ten_gb), 0);
        return path;
    };
    const std::string big = huge("huge.bin");
    const std::string good_int = file("int.bin", pattern(4096, 1));

    // The same file is tried as internal image, zip and cartridge. The messages with a byte count
    // must show all of 10737418240, which does not fit in 32 bits.
    EXPECT_EQ(bios_load_files(big.c_str(), good_int.c_str(), msg, sizeof msg), -1);
    EXPECT_EQ(std::string(msg), big + " should be 4096 bytes (got 10737418240)");
    EXPECT_EQ(bios_load_zip(big.c_str(), msg, sizeof msg), -1);
    EXPECT_EQ(std::string(msg), big + " is too large");
    EXPECT_EQ(cart_load_file(0, big.c_str(), msg, sizeof msg), -1);
    EXPECT_STREQ(msg, "Unsupported cartridge size (10737418240 bytes; max 2 MB)");
    EXPECT_EQ(console_images.cart_slots[0], nullptr);
    uint8_t *data = nullptr;
    size_t size = 0;
    EXPECT_EQ(read_whole_file(big.c_str(), &data, &size, msg, sizeof msg), -1);
    EXPECT_EQ(std::string(msg), big + " is too large");

    // A huge external image gives its first 256 KB.
    ASSERT_EQ(bios_load_files(good_int.c_str(), big.c_str(), msg, sizeof msg), 0) << msg;
    bytes head = pattern(16, 7);
    EXPECT_EQ(memcmp(console_images.external_image, head.data(), head.size()), 0);
    // A zero here comes from the file's extended part. Padding would have been 0xFF, so this shows
    // the full 256 KB was read from the file.
    EXPECT_EQ(console_images.external_image[CONSOLE_EXTERNAL_IMAGE_SIZE - 1], 0);
}

TEST_F(Images, ZippedCartridgesAreRecognisedByContent)
{
    // The notes are larger than the game on purpose: choosing by size would load the wrong entry,
    // so the extension must win, whatever its letter case.
    bytes game = pattern(524288, 21), notes = pattern(614400, 22);
    // The file name says .bin, the content is a zip: the zip wins.
    std::string path = file("game.bin", testzip::build({{"notes.txt", notes, 8}, {"game.TGC", game, 8}}).bytes);
    ASSERT_EQ(cart_load_file(0, path.c_str(), msg, sizeof msg), 0) << msg;
    EXPECT_EQ(memcmp(console_images.cart_slots[0], game.data(), game.size()), 0);
    // The unpacked game goes through the same mirroring as a plain one, so its second copy starts
    // at 512 KB.
    EXPECT_EQ(memcmp(console_images.cart_slots[0] + game.size(), game.data(), game.size()), 0);
    // Without .bin or .tgc entries the largest entry is the cartridge.
    bytes small = pattern(1000, 23), large = pattern(3000, 24);
    path = file("other.zip", testzip::build({{"a.dat", small}, {"b.rom", large, 8}}).bytes);
    ASSERT_EQ(cart_load_file(1, path.c_str(), msg, sizeof msg), 0) << msg;
    EXPECT_EQ(memcmp(console_images.cart_slots[1], large.data(), large.size()), 0);
    // A plain file loads as it is.
    bytes plain = pattern(32768, 25);
    path = file("plain.tgc", plain);
    ASSERT_EQ(cart_load_file(1, path.c_str(), msg, sizeof msg), 0) << msg;
    EXPECT_EQ(memcmp(console_images.cart_slots[1], plain.data(), plain.size()), 0);
}

// Builds an image just long enough to hold a header at the 256 KB mark. The title starts at
// 0x40011, which leaves room for at most 239 bytes, so n must not exceed that. Bytes not written
// stay zero and end a title given without a terminator.
bytes with_header(const char *title_bytes, size_t n)
{
    bytes image(0x40100, 0x00);
    // The signature's bytes written out, so that a slip in the shared constant cannot hide here.
    const uint8_t signature[8] = {0x54, 0x69, 0x67, 0x65, 0x72, 0x44, 0x4D, 0x47};
    memcpy(image.data() + 0x40005, signature, 8);
    // This byte directly follows the eight signature bytes and must be 'C' for a title to be read.
    image[0x4000D] = 0x43;
    memcpy(image.data() + 0x40011, title_bytes, n);
    return image;
}

TEST_F(Images, CartridgeTitle)
{
    char out[32];
    // Filling the buffer with 'x' makes a missing terminator visible.
    memset(out, 'x', sizeof out);
    cart_get_title(0, out, sizeof out);
    EXPECT_STREQ(out, "") << "empty slot";

    // Nine letters, three blanks and a zero byte make 13; the blanks must be trimmed from the
    // result.
    bytes image = with_header("PCConnect   \0", 13);
    ASSERT_EQ(cart_install_image(0, image.data(), image.size(), msg, sizeof msg), 0);
    cart_get_title(0, out, 16);
    EXPECT_STREQ(out, "PCConnect");
    memset(out, 'x', sizeof out);
    // The capacity includes the terminator: 1 leaves room for nothing else, 0 writes nothing at
    // all, and 5 gives four letters.
    cart_get_title(0, out, 1);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], 'x');
    memset(out, 'x', sizeof out);
    cart_get_title(0, out, 0);
    EXPECT_EQ(out[0], 'x');
    cart_get_title(0, out, 5);
    EXPECT_STREQ(out, "PCCo");
    // The buffer still holds "PCCo", so an empty string shows that a bad slot number clears the
    // output rather than leaving it alone.
    cart_get_title(2, out, sizeof out);
    EXPECT_STREQ(out, "");
    cart_get_title(-1, out, sizeof out);
    EXPECT_STREQ(out, "");

    // When adding rows, remember that a hex escape takes in every hex digit after it, so the next
    // character must not be 0-9 or a-f in either case.
    struct row {
        const char *raw;
        const char *title;
    } rows[] = {
        {"ABCDEFGHIJ", "ABCDEFGHI"}, // ten letters: cut to nine
        {"Lights Out\x01", "Lights Ou"},
        {"Tic  \x01xyz", "Tic"}, // stops at the first unprintable byte, blanks trimmed
        {"\x01Game", ""},
        {"   ", ""},
        {"Sonic\x7F", "Sonic"},
    };
    for (const row &r : rows) {
        // The extra byte copies the string's own terminator into the image.
        bytes img = with_header(r.raw, strlen(r.raw) + 1);
        ASSERT_EQ(cart_install_image(1, img.data(), img.size(), msg, sizeof msg), 0);
        cart_get_title(1, out, sizeof out);
        EXPECT_STREQ(out, r.title) << r.raw;
    }
    // Without the header signature, or with another letter after it, there is no title.
    bytes no_mark = with_header("Title", 5);
    // Differs from the signature's first byte, 0x54, just in letter case, so the comparison has to
    // be exact.
    no_mark[0x40005] = 't';
    ASSERT_EQ(cart_install_image(1, no_mark.data(), no_mark.size(), msg, sizeof msg), 0);
    cart_get_title(1, out, sizeof out);
    EXPECT_STREQ(out, "");
    bytes not_c = with_header("Title", 5);
    not_c[0x4000D] = 'D';
    ASSERT_EQ(cart_install_image(1, not_c.data(), not_c.size(), msg, sizeof msg), 0);
    cart_get_title(1, out, sizeof out);
    EXPECT_STREQ(out, "");
}

TEST_F(Images, WindowsFollowReplacedAndReleasedSlots)
{
    load_good_firmware();
    bytes first = pattern(524288, 31), second = pattern(524288, 32);
    ASSERT_EQ(cart_install_image(0, first.data(), first.size(), msg, sizeof msg), 0);
    console_reset();
    bus_write(REG_P3, 0x40); // select slot 0
    bus_write(REG_MMU1, 40); // cartridge bank 40 in window 1
    // Bank 40 starts at 40 * 8192 = 327680, inside the 524288-byte image. The pattern gives its
    // seed there, so the read yields 31 for the first image and 32 for the second.
    EXPECT_EQ(bus_read(0x2000), first[(40 * 8192) % first.size()]);
    ASSERT_EQ(cart_install_image(0, second.data(), second.size(), msg, sizeof msg), 0);
    // No register is written between the install and this read, so installing must itself redirect
    // a window that is already mapped to the slot. A stale pointer would still give 31 or read
    // freed memory.
    EXPECT_EQ(bus_read(0x2000), second[(40 * 8192) % second.size()]);
    cart_unload(0);
    EXPECT_EQ(console_images.cart_slots[0], nullptr);
    // The window still selects the released slot and now reads as 0xFF.
    EXPECT_EQ(bus_read(0x2000), 0xFF);
    // Slot numbers out of range are ignored.
    cart_unload(2);
    cart_unload(-1);
    char out[16];
    cart_get_title(0, out, sizeof out);
    EXPECT_STREQ(out, "");
}

} // namespace
