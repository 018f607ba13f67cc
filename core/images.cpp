// Firmware and cartridge images: whole-file reads, the firmware pair (plain or zipped), the
// cartridge slot images with their size rules and mirroring, the header title.
#include "core/images.h"
#include "core/message.h"

#include "core/console_internal.h"
#include "core/crc32.h"
#include "core/zip.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A 1.75 MB cartridge is the top of a 2 MB one: the console never banks in the first 256 KB
// of a slot, so the image starts there instead of being mirrored.
constexpr size_t cart_short_top_size = 1835008;
constexpr size_t cart_banked_start = 262144;

// Copies the external ROM into the console's buffer (allocated on first use); the internal ROM
// is exactly 4096 bytes. Nothing changes when the allocation fails.
int install_firmware(const uint8_t *internal, const uint8_t *external, size_t external_size, char *msg, size_t msg_size)
{
    if (!console_images.external_image) {
        uint8_t *buf = (uint8_t *)malloc(CONSOLE_EXTERNAL_IMAGE_SIZE);
        if (!buf) {
            message_write(msg, msg_size, "Out of memory");
            return -1;
        }
        console_images.external_image = buf;
    }
    size_t n =
        external_size < (size_t)CONSOLE_EXTERNAL_IMAGE_SIZE ? external_size : (size_t)CONSOLE_EXTERNAL_IMAGE_SIZE;
    memset(console_images.external_image, 0xFF, CONSOLE_EXTERNAL_IMAGE_SIZE);
    if (n > 0)
        memcpy(console_images.external_image, external, n);
    memcpy(console_images.internal_image, internal, CONSOLE_INTERNAL_IMAGE_SIZE);
    console_images.bios_loaded = 1;
    console_remap();
    return 0;
}

} // namespace

namespace {

FILE *open_plain(const char *path)
{
    return fopen(path, "rb");
}

image_file_opener file_opener = open_plain;

} // namespace

void images_set_file_opener(image_file_opener open)
{
    file_opener = open ? open : open_plain;
}

namespace {

// Opens a file through the installed opener and measures it from the open file, before anything is read. A
// missing, unreadable or empty file is refused with its message.
int open_measured(const char *path, FILE **out, uint64_t *size, char *msg, size_t msg_size)
{
    FILE *f = file_opener(path);
    if (!f) {
        message_write(msg, msg_size, "Cannot open %s", path);
        return -1;
    }
    long long end = -1;
    if (fseeko(f, 0, SEEK_END) == 0)
        end = (long long)ftello(f);
    if (end <= 0 || fseeko(f, 0, SEEK_SET) != 0) {
        fclose(f);
        message_write(msg, msg_size, "%s is empty", path);
        return -1;
    }
    *out = f;
    *size = (uint64_t)end;
    return 0;
}

// Reads at most `most` bytes from the start of an open file of `size` bytes into a new buffer, and closes it.
int read_opened(FILE *f, const char *path, uint64_t size, size_t most, uint8_t **out_data, size_t *out_size,
                char *msg, size_t msg_size)
{
    const size_t take = size < (uint64_t)most ? (size_t)size : most;
    uint8_t *buf = (uint8_t *)malloc(take > 0 ? take : 1);
    if (!buf) {
        fclose(f);
        message_write(msg, msg_size, "Out of memory");
        return -1;
    }
    size_t got = take > 0 ? fread(buf, 1, take, f) : 0;
    fclose(f);
    if (got != take) {
        free(buf);
        message_write(msg, msg_size, "Read error on %s", path);
        return -1;
    }
    *out_data = buf;
    *out_size = take;
    return 0;
}

} // namespace

int read_file_start(const char *path, size_t most, uint8_t **out_data, size_t *out_size, uint64_t *file_size, char *msg,
                    size_t msg_size)
{
    FILE *f = nullptr;
    uint64_t size = 0;
    if (open_measured(path, &f, &size, msg, msg_size) != 0)
        return -1;
    if (read_opened(f, path, size, most, out_data, out_size, msg, msg_size) != 0)
        return -1;
    if (file_size)
        *file_size = size;
    return 0;
}

namespace {

// Reads a whole file unless it is larger than image_file_max_size, which is refused by its size before anything
// is read: 0; 1 when too large (*file_size then holds the size); -1 with the message otherwise.
int read_capped(const char *path, uint8_t **out_data, size_t *out_size, uint64_t *file_size, char *msg,
                size_t msg_size)
{
    FILE *f = nullptr;
    if (open_measured(path, &f, file_size, msg, msg_size) != 0)
        return -1;
    if (*file_size > image_file_max_size) {
        fclose(f);
        return 1;
    }
    return read_opened(f, path, *file_size, (size_t)*file_size, out_data, out_size, msg, msg_size);
}

} // namespace

int read_whole_file(const char *path, uint8_t **out_data, size_t *out_size, char *msg, size_t msg_size)
{
    uint64_t size = 0;
    const int r = read_capped(path, out_data, out_size, &size, msg, msg_size);
    if (r == 1)
        message_write(msg, msg_size, "%s is too large", path);
    return r == 0 ? 0 : -1;
}

int bios_load_files(const char *internal_path, const char *external_path, char *msg, size_t msg_size)
{
    // Only what is used is read: one byte past the internal ROM's size tells a wrong size, whose message gives the
    // file's own size; of the external ROM only the first 256 KB.
    uint8_t *internal = nullptr, *external = nullptr;
    size_t internal_size = 0, external_size = 0;
    uint64_t internal_file_size = 0;
    if (read_file_start(internal_path, CONSOLE_INTERNAL_IMAGE_SIZE + 1, &internal, &internal_size, &internal_file_size,
                        msg, msg_size) != 0)
        return -1;
    if (read_file_start(external_path, CONSOLE_EXTERNAL_IMAGE_SIZE, &external, &external_size, nullptr, msg,
                        msg_size) != 0) {
        free(internal);
        return -1;
    }
    int result = -1;
    if (internal_file_size != CONSOLE_INTERNAL_IMAGE_SIZE)
        message_write(msg, msg_size, "%s should be 4096 bytes (got %llu)", internal_path,
                      (unsigned long long)internal_file_size);
    else
        result = install_firmware(internal, external, external_size, msg, msg_size);
    free(internal);
    free(external);
    return result;
}

int bios_load_zip(const char *zip_path, char *msg, size_t msg_size)
{
    uint8_t *archive = nullptr;
    size_t archive_size = 0;
    if (read_whole_file(zip_path, &archive, &archive_size, msg, msg_size) != 0)
        return -1;
    if (!zip_has_signature(archive, archive_size)) {
        free(archive);
        message_write(msg, msg_size, "%s is not a zip archive", zip_path);
        return -1;
    }
    uint8_t *internal = nullptr, *external = nullptr;
    size_t internal_size = 0, external_size = 0;
    int result = -1;
    if (zip_extract(archive, archive_size, "internal.bin", nullptr, &internal, &internal_size, nullptr, 0, msg,
                    msg_size) == 0 &&
        zip_extract(archive, archive_size, "external.bin", nullptr, &external, &external_size, nullptr, 0, msg,
                    msg_size) == 0) {
        if (internal_size != CONSOLE_INTERNAL_IMAGE_SIZE)
            message_write(msg, msg_size, "internal.bin in %s should be 4096 bytes", zip_path);
        else
            result = install_firmware(internal, external, external_size, msg, msg_size);
    }
    free(internal);
    free(external);
    free(archive);
    return result;
}

int bios_folder_paths(const char *folder, char *internal_path, char *external_path, size_t size)
{
    const int a = snprintf(internal_path, size, "%s/internal.bin", folder);
    const int b = snprintf(external_path, size, "%s/external.bin", folder);
    if (a < 0 || (size_t)a >= size || b < 0 || (size_t)b >= size) {
        if (size > 0)
            internal_path[0] = external_path[0] = 0;
        return -1;
    }
    return 0;
}

int bios_load_path(const char *path, char *msg, size_t msg_size)
{
    const size_t n = strlen(path);
    if (n >= 5 && (strcmp(path + n - 4, ".zip") == 0 || strcmp(path + n - 4, ".ZIP") == 0))
        return bios_load_zip(path, msg, msg_size);
    enum { folder_path_size = 1024 };
    char internal_path[folder_path_size], external_path[folder_path_size];
    if (bios_folder_paths(path, internal_path, external_path, folder_path_size) != 0) {
        message_write(msg, msg_size, "Firmware folder name too long: %s", path);
        return -1;
    }
    return bios_load_files(internal_path, external_path, msg, msg_size);
}

int bios_crc_check(uint32_t *internal_crc, uint32_t *external_crc)
{
    uint32_t icrc = crc32_compute(console_images.internal_image, CONSOLE_INTERNAL_IMAGE_SIZE);
    uint32_t ecrc =
        console_images.external_image ? crc32_compute(console_images.external_image, CONSOLE_EXTERNAL_IMAGE_SIZE) : 0;
    if (internal_crc)
        *internal_crc = icrc;
    if (external_crc)
        *external_crc = ecrc;
    // A known value of 0 stands for "not known": no firmware ever matches it, even an absent
    // external image whose reported CRC is 0.
    if (bios_known_internal_crc == 0 || bios_known_external_crc == 0)
        return 0;
    return icrc == bios_known_internal_crc && ecrc == bios_known_external_crc;
}

int cart_install_image(unsigned slot, const uint8_t *image, size_t size, char *msg, size_t msg_size)
{
    if (slot > 1) {
        message_write(msg, msg_size, "Bad slot");
        return -1;
    }
    if (size == 0 || size > CONSOLE_CART_IMAGE_SIZE) {
        message_write(msg, msg_size, "Unsupported cartridge size (%zu bytes; max 2 MB)", size);
        return -1;
    }
    // Built aside and installed whole, so a failure leaves the slot's old image in place.
    uint8_t *buf = (uint8_t *)malloc(CONSOLE_CART_IMAGE_SIZE);
    if (!buf) {
        message_write(msg, msg_size, "Out of memory");
        return -1;
    }
    if (size == cart_short_top_size) {
        memset(buf, 0xFF, cart_banked_start);
        memcpy(buf + cart_banked_start, image, size);
    } else {
        // Smaller chips repeat through the address space: byte i is image[i mod size]. Doubling
        // the filled part keeps every copy a whole number of images long.
        memcpy(buf, image, size);
        size_t filled = size;
        while (filled < CONSOLE_CART_IMAGE_SIZE) {
            size_t n = filled < CONSOLE_CART_IMAGE_SIZE - filled ? filled : CONSOLE_CART_IMAGE_SIZE - filled;
            memcpy(buf + filled, buf, n);
            filled += n;
        }
    }
    free(console_images.cart_slots[slot]);
    console_images.cart_slots[slot] = buf;
    console_remap();
    return 0;
}

int cart_load_file(int slot, const char *path, char *msg, size_t msg_size)
{
    uint8_t *data = nullptr;
    size_t size = 0;
    uint64_t file_size = 0;
    // A file too large for any cartridge or archive is refused by its size before anything is read.
    const int r = read_capped(path, &data, &size, &file_size, msg, msg_size);
    if (r == 1)
        message_write(msg, msg_size, "Unsupported cartridge size (%llu bytes; max 2 MB)", (unsigned long long)file_size);
    if (r != 0)
        return -1;
    if (zip_has_signature(data, size)) {
        uint8_t *entry = nullptr;
        size_t entry_size = 0;
        char name[256];
        int r = zip_extract(data, size, nullptr, ".bin,.tgc", &entry, &entry_size, name, sizeof name, msg, msg_size);
        free(data);
        if (r != 0)
            return -1;
        data = entry;
        size = entry_size;
    }
    int result = cart_install_image(slot < 0 ? 2u : (unsigned)slot, data, size, msg, msg_size);
    free(data);
    return result;
}

void cart_get_title(int slot, char *out, size_t out_size)
{
    if (out_size == 0)
        return;
    out[0] = '\0';
    if (slot < 0 || slot > 1 || !console_images.cart_slots[slot])
        return;
    const uint8_t *img = console_images.cart_slots[slot];
    if (memcmp(img + CART_HEADER_SIGNATURE_AT, CART_HEADER_SIGNATURE, sizeof CART_HEADER_SIGNATURE) != 0 ||
        img[CART_HEADER_MARK_AT] != CART_HEADER_MARK)
        return;
    size_t max = out_size - 1 < 9 ? out_size - 1 : 9;
    size_t n = 0;
    while (n < max && img[CART_HEADER_TITLE_AT + n] >= 0x20 && img[CART_HEADER_TITLE_AT + n] <= 0x7E) {
        out[n] = (char)img[CART_HEADER_TITLE_AT + n];
        n++;
    }
    while (n > 0 && out[n - 1] == ' ')
        n--;
    out[n] = '\0';
}

void cart_unload(int slot)
{
    if (slot < 0 || slot > 1)
        return;
    free(console_images.cart_slots[slot]);
    console_images.cart_slots[slot] = nullptr;
    console_remap();
}
