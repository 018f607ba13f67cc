// Zip reader and CRC-32: entry selection by name and by extension, stored and deflated entries,
// and archives patched to reach every failure message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "core/crc32.h"
#include "core/zip.h"
#include "support/files.h"
#include "support/zip_writer.h"

namespace {

using bytes = std::vector<uint8_t>;

// The bytes are the same on every run, and seeds that differ below 256 give different values at
// every position, so a test can tell two equally long entries apart. The shifted index adds one
// more every 512 bytes; without it the sequence would repeat every 256. With seed 1, index 0 gives
// 1, index 1 gives 8 and index 512 gives 2.
bytes pattern(size_t n, uint8_t seed)
{
    bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(seed + i * 7 + (i >> 9));
    return b;
}

// The data and name are filled in only when the status is 0 and stay empty after a failure, while
// the message is copied either way.
struct result {
    int status;
    bytes data;
    std::string name;
    std::string msg;
};

// A non-null want selects by name, and a null one selects by the extension list, where a null list
// accepts any extension. The helper owns the buffer that a successful call hands back, so it
// copies the bytes into a vector and frees the buffer before returning.
result extract(const bytes &zip, const char *want, const char *exts)
{
    result r;
    uint8_t *data = nullptr;
    size_t size = 0;
    char name[256] = "unchanged";
    char msg[256] = "";
    // The reader gets a raw pointer into the caller's vector, so a copy taken before the call is
    // what reveals a stray write.
    bytes copy = zip;
    r.status = zip_extract(zip.data(), zip.size(), want, exts, &data, &size, name, sizeof name, msg, sizeof msg);
    EXPECT_EQ(copy, zip) << "the archive must not be changed";
    if (r.status == 0) {
        r.data.assign(data, data + size);
        free(data);
        r.name = name;
    }
    r.msg = msg;
    return r;
}

TEST(Crc32, KnownValuesAndZlibAgreement)
{
    EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
    const char *check = "123456789";
    // This is the published check value of CRC-32 for the nine ASCII digits, so it pins
    // polynomial, bit order and final inversion independently of zlib.
    EXPECT_EQ(crc32_compute((const uint8_t *)check, 9), 0xCBF43926u);
    // A fixed seed makes a mismatch repeatable. The lengths include ones shorter than a machine
    // word, odd ones and a multiple of 4096.
    std::mt19937 rng(5);
    for (size_t n : {1u, 3u, 255u, 4096u, 100001u}) {
        bytes b(n);
        for (auto &c : b)
            c = (uint8_t)rng();
        EXPECT_EQ(crc32_compute(b.data(), n), (uint32_t)crc32(0, b.data(), (uInt)n)) << n;
    }
}

TEST(Zip, SignatureNeedsALocalHeaderAndTwentyTwoBytes)
{
    bytes z = testzip::build({{"a.bin", {1, 2, 3}}}).bytes;
    EXPECT_EQ(zip_has_signature(z.data(), z.size()), 1);
    // An end record without a comment takes 22 bytes, so nothing shorter can be a zip, even when
    // its first four bytes are right.
    EXPECT_EQ(zip_has_signature(z.data(), 21), 0);
    EXPECT_EQ(zip_has_signature(z.data(), 22), 1);
    // A local header begins with 50 4B 03 04; changing only the last of these bytes must already
    // be enough for a refusal.
    z[3] = 0x05;
    EXPECT_EQ(zip_has_signature(z.data(), z.size()), 0);
}

TEST(Zip, StoredAndDeflatedEntriesExtract)
{
    bytes big = pattern(300000, 1);
    bytes empty;
    // Method 0 stores the data and 8 deflates it; both must give the same results, including for
    // an entry of no bytes, which is a success and not an error.
    for (int method : {0, 8}) {
        bytes z = testzip::build(
                      {{"readme.txt", pattern(10, 9), method}, {"game.bin", big, method}, {"empty.tgc", empty, method}})
                      .bytes;
        // The wanted name is in capitals, but the name handed back is spelled as in the archive.
        result r = extract(z, "GAME.BIN", nullptr);
        ASSERT_EQ(r.status, 0) << r.msg;
        EXPECT_EQ(r.data, big);
        EXPECT_EQ(r.name, "game.bin");
        r = extract(z, "empty.tgc", nullptr);
        ASSERT_EQ(r.status, 0) << r.msg;
        EXPECT_TRUE(r.data.empty());
    }
}

TEST(Zip, NameModeMatchesBaseNameIgnoringCaseAndTakesTheLargest)
{
    // The sizes decide which entry wins, and small and other share a size but not their contents,
    // so the data shows which one was taken.
    bytes small = pattern(100, 1), large = pattern(200, 2), other = pattern(100, 3);
    bytes z = testzip::build({{"a/internal.bin", small},
                              {"Bios/EXTERNAL.BIN", large, 8},
                              {"b\\internal.bin", large},
                              {"c/internal.bin", other},
                              {"internal.bin.txt", large}})
                  .bytes;
    result r = extract(z, "external.bin", nullptr);
    ASSERT_EQ(r.status, 0) << r.msg;
    EXPECT_EQ(r.data, large);
    EXPECT_EQ(r.name, "EXTERNAL.BIN");
    // Both slash and backslash end a folder name, so three entries match; the one in folder b wins
    // with 200 bytes against 100 and 100.
    r = extract(z, "internal.bin", nullptr);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.data, large);
    // Equal sizes: the earlier entry.
    bytes z2 = testzip::build({{"x/internal.bin", small}, {"y/internal.bin", other}}).bytes;
    r = extract(z2, "internal.bin", nullptr);
    EXPECT_EQ(r.data, small);
    // A name of a different length never matches, even as a prefix.
    r = extract(z, "internal.bi", nullptr);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.msg, "internal.bi not found in zip");
}

TEST(Zip, ExtensionModePrefersMatchingExtensionsThenSize)
{
    bytes z = testzip::build({{"a.txt", pattern(10, 1)}, {"b.TGC", pattern(5, 2)}}).bytes;
    // A matching extension counts before size, and case is ignored: b.TGC with 5 bytes beats a.txt
    // with 10. Without a list, size alone decides and a.txt wins.
    result r = extract(z, nullptr, ".bin,.tgc");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.name, "b.TGC");
    r = extract(z, nullptr, nullptr);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.name, "a.txt");
    // The largest of several matches; a folder entry is never chosen, whatever size it claims.
    testzip::archive a = testzip::build(
        {{"roms/", {}}, {"x.bin", pattern(30, 3)}, {"y.tgc", pattern(40, 4)}, {"z.bin", pattern(40, 5)}});
    // Offset 24 of a directory header holds the uncompressed size, so the folder now claims far
    // more than the 40 bytes of the largest file.
    testzip::put32(a.bytes, a.central_offsets[0] + 24, 1000000);
    r = extract(a.bytes, nullptr, ".bin,.tgc");
    ASSERT_EQ(r.status, 0);
    // y.tgc and z.bin both hold 40 bytes, and the earlier entry wins the tie.
    EXPECT_EQ(r.name, "y.tgc");
    r = extract(a.bytes, nullptr, nullptr);
    EXPECT_EQ(r.name, "y.tgc");
    // Only folders: nothing to choose.
    bytes folders = testzip::build({{"roms/", {}}, {"more\\", {}}}).bytes;
    r = extract(folders, nullptr, ".bin,.tgc");
    EXPECT_EQ(r.msg, "Zip archive is empty");
}

TEST(Zip, NameBufferIsCutToItsSize)
{
    bytes z = testzip::build({{"dir/longname.bin", {7}}}).bytes;
    uint8_t *data = nullptr;
    size_t size = 0;
    // Five bytes hold four characters and the terminator. The folder is removed before the cut,
    // which is why the result starts with the file's own name.
    char name[5];
    char msg[64];
    ASSERT_EQ(zip_extract(z.data(), z.size(), nullptr, ".bin", &data, &size, name, sizeof name, msg, sizeof msg), 0);
    // Each successful call hands over a new buffer, so this one must be freed before the next call
    // overwrites the pointer.
    free(data);
    EXPECT_STREQ(name, "long");
    // No name buffer at all is fine.
    ASSERT_EQ(zip_extract(z.data(), z.size(), nullptr, ".bin", &data, &size, nullptr, 0, msg, sizeof msg), 0);
    free(data);
}

TEST(Zip, EndRecordSearchReachesAMaximalComment)
{
    bytes payload = pattern(50, 6);
    testzip::archive a = testzip::build({{"g.bin", payload}});
    bytes z = a.bytes;
    // The comment length is a 16-bit field, so 65,535 bytes is the furthest an end record can lie
    // from the end of the file. One byte more puts it out of the search's reach.
    z.insert(z.end(), 65535, 'c');
    result r = extract(z, nullptr, ".bin");
    ASSERT_EQ(r.status, 0) << r.msg;
    EXPECT_EQ(r.data, payload);
    z.push_back('c');
    EXPECT_EQ(extract(z, nullptr, ".bin").msg, "Zip archive is damaged (no directory)");
}

struct failure_case {
    const char *what;
    // Patches use fixed header offsets. In the end record, 10 is the entry count and 16 the
    // directory offset. In a directory header, 8 is the flags, 10 the method, 16 the CRC, 20 the
    // compressed size, 24 the full size and 42 the local header offset.
    std::function<void(testzip::archive &)> patch;
    const char *want; // name mode when set, else extension mode with ".bin,.tgc"
    const char *msg;
};

TEST(Zip, EveryFailureMessage)
{
    // Extension mode picks b.bin, so patches to entry 1 hit the chosen entry. Some values sit just
    // past a limit: 29 bytes left cannot hold a 30-byte local header, nor 40 a 46-byte directory
    // header. The huge offset 0xFFFFFFF0 plus 30 would wrap to 14 in 32 bits and look valid, so it
    // guards the bounds check against overflow.
    const std::vector<failure_case> cases = {
        {"21 bytes", [](testzip::archive &a) { a.bytes.resize(21); }, nullptr, "Not a zip archive"},
        {"no end record", [](testzip::archive &a) { a.bytes[a.end_offset] = 'X'; }, nullptr,
         "Zip archive is damaged (no directory)"},
        {"directory past the end",
         [](testzip::archive &a) { testzip::put32(a.bytes, a.end_offset + 16, (uint32_t)a.bytes.size()); }, nullptr,
         "Zip archive is damaged"},
        {"no entries, name mode", [](testzip::archive &a) { testzip::put16(a.bytes, a.end_offset + 10, 0); },
         "internal.bin", "internal.bin not found in zip"},
        {"no entries, extension mode", [](testzip::archive &a) { testzip::put16(a.bytes, a.end_offset + 10, 0); },
         nullptr, "Zip archive is empty"},
        {"bad directory signature", [](testzip::archive &a) { a.bytes[a.central_offsets[1]] = 'Q'; }, nullptr,
         "Zip directory is damaged"},
        {"more entries stated than present", [](testzip::archive &a) { testzip::put16(a.bytes, a.end_offset + 10, 3); },
         nullptr, "Zip directory is damaged"},
        {"header cut by the end of the file",
         [](testzip::archive &a) { testzip::put32(a.bytes, a.end_offset + 16, (uint32_t)a.bytes.size() - 40); },
         nullptr, "Zip directory is damaged"},
        {"wanted name missing", [](testzip::archive &) {}, "external.bin", "external.bin not found in zip"},
        {"encrypted", [](testzip::archive &a) { testzip::put16(a.bytes, a.central_offsets[1] + 8, 1); }, nullptr,
         "Encrypted zip entries are not supported"},
        {"local header past the end",
         [](testzip::archive &a) { testzip::put32(a.bytes, a.central_offsets[1] + 42, (uint32_t)a.bytes.size() - 29); },
         nullptr, "Zip entry is damaged"},
        {"local header offset huge",
         [](testzip::archive &a) { testzip::put32(a.bytes, a.central_offsets[1] + 42, 0xFFFFFFF0u); }, nullptr,
         "Zip entry is damaged"},
        {"bad local signature", [](testzip::archive &a) { a.bytes[a.local_offsets[1] + 1] = 0; }, nullptr,
         "Zip entry is damaged"},
        {"data past the end",
         [](testzip::archive &a) { testzip::put32(a.bytes, a.central_offsets[1] + 20, 0x10000000); }, nullptr,
         "Zip entry is truncated"},
        {"local extra field past the end",
         [](testzip::archive &a) { testzip::put16(a.bytes, a.local_offsets[1] + 28, 0xFFFF); }, nullptr,
         "Zip entry is truncated"},
        {"above 64 MB",
         [](testzip::archive &a) { testzip::put32(a.bytes, a.central_offsets[1] + 24, 64u * 1024 * 1024 + 1); },
         nullptr, "Zip entry too large"},
        {"stored sizes disagree", [](testzip::archive &a) { testzip::put32(a.bytes, a.central_offsets[1] + 24, 499); },
         nullptr, "Zip entry is damaged"},
        {"method 12", [](testzip::archive &a) { testzip::put16(a.bytes, a.central_offsets[1] + 10, 12); }, nullptr,
         "Unsupported zip compression method 12 (use deflate or store)"},
        {"bad CRC", [](testzip::archive &a) { a.bytes[a.central_offsets[1] + 16] ^= 1; }, nullptr,
         "Zip entry failed its CRC check"},
        {"changed data", [](testzip::archive &a) { a.bytes[a.local_offsets[1] + 30 + 5 + 10] ^= 0x40; }, nullptr,
         "Zip entry failed its CRC check"},
    };
    for (const failure_case &c : cases) {
        // Patches change the bytes in place, so each case needs a newly built archive.
        testzip::archive a = testzip::build({{"a.txt", pattern(20, 1)}, {"b.bin", pattern(500, 2)}});
        c.patch(a);
        result r = extract(a.bytes, c.want, c.want ? nullptr : ".bin,.tgc");
        EXPECT_EQ(r.status, -1) << c.what;
        EXPECT_EQ(r.msg, c.msg) << c.what;
    }
}

TEST(Zip, DeflatedEntryFailures)
{
    bytes payload = pattern(5000, 3);
    // Each block below patches its own archive, so damage from one cannot reach the next.
    auto build = [&] { return testzip::build({{"game.bin", payload, 8}}); };
    { // Broken stream.
        testzip::archive a = build();
        // The data starts after the 30-byte local header and the 8 characters of the name. The low
        // three bits of 0xFF announce a last block of the reserved type 3, which a deflate decoder
        // must reject.
        a.bytes[a.local_offsets[0] + 30 + 8] = 0xFF;
        a.bytes[a.local_offsets[0] + 30 + 8 + 1] = 0xFF;
        a.bytes[a.local_offsets[0] + 30 + 8 + 2] = 0xFF;
        EXPECT_EQ(extract(a.bytes, nullptr, ".bin").msg, "Could not decompress zip entry");
    }
    { // Stream longer or shorter than the stated size.
        testzip::archive a = build();
        // The payload has 5,000 bytes, so the stream is first one byte too long and then one too
        // short for the stated size. Either way extraction must fail and not return cut or padded
        // data.
        testzip::put32(a.bytes, a.central_offsets[0] + 24, 4999);
        EXPECT_EQ(extract(a.bytes, nullptr, ".bin").msg, "Could not decompress zip entry");
        testzip::put32(a.bytes, a.central_offsets[0] + 24, 5001);
        EXPECT_EQ(extract(a.bytes, nullptr, ".bin").msg, "Could not decompress zip entry");
    }
    { // Compressed size cut: the decoder runs out of input.
        testzip::archive a = build();
        // The size is little-endian, and its low two bytes are enough for a payload this small:
        // bytes 2C 01 would read as 300.
        uint32_t csize = a.bytes[a.central_offsets[0] + 20] | a.bytes[a.central_offsets[0] + 21] << 8;
        testzip::put32(a.bytes, a.central_offsets[0] + 20, csize - 3);
        EXPECT_EQ(extract(a.bytes, nullptr, ".bin").msg, "Could not decompress zip entry");
    }
}

TEST(Zip, ANameCutByTheEndOfTheFileEndsTheWalk)
{
    // The second header's name length runs past the end: the walk stops, the first entry counts.
    testzip::archive a = testzip::build({{"first.bin", pattern(40, 1)}, {"second.bin", pattern(80, 2)}});
    // The part before the end record is copied, patched and joined to the record again. The length
    // does not change, so the stored offsets still hold.
    bytes z(a.bytes.begin(), a.bytes.begin() + a.end_offset);
    testzip::put16(z, a.central_offsets[1] + 28, 0xFFFF);
    z.insert(z.end(), a.bytes.begin() + a.end_offset, a.bytes.end());
    result r = extract(z, nullptr, ".bin");
    ASSERT_EQ(r.status, 0) << r.msg;
    // second.bin is larger and would have won had it been counted, so this name proves that the
    // walk stopped before it. Unlike a bad signature, a cut name is not an error here.
    EXPECT_EQ(r.name, "first.bin");
}

TEST(Zip, MessagesAreCutToTheBuffer)
{
    bytes z = testzip::build({{"a.bin", {1}}}).bytes;
    uint8_t *data = nullptr;
    size_t size = 0;
    // Eight bytes leave room for seven characters and the terminator, so the message ends after
    // its first word.
    char msg[8];
    EXPECT_EQ(zip_extract(z.data(), z.size(), "missing-name.bin", nullptr, &data, &size, nullptr, 0, msg, sizeof msg),
              -1);
    EXPECT_STREQ(msg, "missing");
}

TEST(Zip, ArchivesWrittenByTheZipTool)
{
    // Real archives carry extra fields that differ between the local and the central header.
    if (!testfs::exists("/usr/bin/zip"))
        GTEST_SKIP() << "no zip tool";
    testfs::scoped_dir scratch("ziptool");
    const std::string &dir = scratch.path;
    // The notes are the larger file, so only the extension preference can select Game.TGC in the
    // first archive.
    bytes game = pattern(600000, 8), notes = pattern(700000, 9);
    ASSERT_TRUE(testfs::write_file(dir + "/Game.TGC", game));
    ASSERT_TRUE(testfs::write_file(dir + "/notes.txt", notes));
    testfs::run_result rr =
        testfs::run("/usr/bin/zip", {"-q", "-j", dir + "/a.zip", dir + "/Game.TGC", dir + "/notes.txt"});
    ASSERT_EQ(rr.status, 0) << rr.err;
    bytes z = testfs::read_file(dir + "/a.zip");
    result r = extract(z, nullptr, ".bin,.tgc");
    ASSERT_EQ(r.status, 0) << r.msg;
    EXPECT_EQ(r.name, "Game.TGC");
    EXPECT_EQ(r.data, game);
    // Stored (-0) and read through a pipe (data descriptors after the data, sizes 0 in the local header).
    rr = testfs::run("/usr/bin/zip", {"-q", "-0", "-j", dir + "/b.zip", dir + "/notes.txt"});
    ASSERT_EQ(rr.status, 0) << rr.err;
    r = extract(testfs::read_file(dir + "/b.zip"), "NOTES.TXT", nullptr);
    ASSERT_EQ(r.status, 0) << r.msg;
    EXPECT_EQ(r.data, notes);
    // The tool cannot know the length of piped input in advance, and it names the entry "-". With
    // no extension to match, the entry is extracted with neither a name nor a list.
    rr = testfs::run("/bin/sh", {"-c", "cat '" + dir + "/Game.TGC' | /usr/bin/zip -q - - > '" + dir + "/c.zip'"});
    ASSERT_EQ(rr.status, 0) << rr.err;
    r = extract(testfs::read_file(dir + "/c.zip"), nullptr, nullptr);
    ASSERT_EQ(r.status, 0) << r.msg;
    EXPECT_EQ(r.data, game);
}

} // namespace
