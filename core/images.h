// Firmware and cartridge images: reading files (plain or zipped) into the console's image
// buffers, the firmware identity check, the cartridge header title and slot release.
// Every loader returns 0, or -1 with one line in the caller's message buffer, and on failure
// leaves the previous images, bios_loaded and the console untouched. Loading never resets the
// console: callers reset after loading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/crc32.h"

// CRC-32 of the good firmware dumps: the 4 KB internal ROM, and the external ROM padded with
// 0xFF to 256 KB. No dump is available to this project, so the values are unknown and left 0;
// bios_crc_check then never reports a match (it still reports the CRCs it computed).
constexpr uint32_t bios_known_internal_crc = 0;
constexpr uint32_t bios_known_external_crc = 0;

// The largest file read whole (a zip archive of images): a larger one is refused before anything is read.
constexpr uint64_t image_file_max_size = 128u << 20;

// Where the loaders get their files: a function that opens a file for binary reading, or gives null when it cannot
// (or will not: the programs install one that opens regular files only and never waits on a FIFO). Null puts the
// standard library's fopen back, which serves until then. Main thread only, like every loader.
typedef FILE *(*image_file_opener)(const char *path);
void images_set_file_opener(image_file_opener open);

// Reads a whole regular file into a new malloc'd buffer that the caller frees. Files above
// image_file_max_size are refused ("%s is too large") before reading.
int read_whole_file(const char *path, uint8_t **out_data, size_t *out_size, char *msg, size_t msg_size);

// Reads at most `most` bytes from the start of a regular, non-empty file into a new malloc'd buffer; the
// file's own size (measured on the open file, before reading) goes to *file_size.
int read_file_start(const char *path, size_t most, uint8_t **out_data, size_t *out_size, uint64_t *file_size, char *msg,
                    size_t msg_size);

// Firmware from two files: internal.bin (exactly 4096 bytes) and external.bin (any non-empty
// size; the first 256 KB are used, a shorter image is padded with 0xFF).
int bios_load_files(const char *internal_path, const char *external_path, char *msg, size_t msg_size);
// Firmware from the entries internal.bin and external.bin of a zip archive (found in any folder).
int bios_load_zip(const char *zip_path, char *msg, size_t msg_size);
// The two firmware file paths in a folder: folder + "/internal.bin" and folder + "/external.bin",
// each into a buffer of size bytes. -1 (buffers then empty) when either would be cut short, since a
// cut-off path names some other file.
int bios_folder_paths(const char *folder, char *internal_path, char *external_path, size_t size);
// Firmware from a zip archive when the path ends in ".zip" or ".ZIP", else from a folder holding
// internal.bin and external.bin (each path at most 1023 characters).
int bios_load_path(const char *path, char *msg, size_t msg_size);
// 1 when both firmware images have the good dumps' CRCs; each CRC is stored when its pointer is set.
int bios_crc_check(uint32_t *internal_crc, uint32_t *external_crc);

// Loads a cartridge file, or the cartridge inside a zip archive (recognised by content), into slot 0 or 1.
int cart_load_file(int slot, const char *path, char *msg, size_t msg_size);
// Builds the 2 MB slot image from size bytes (repeated to fill the slot; 1.75 MB images start at 256 KB).
int cart_install_image(unsigned slot, const uint8_t *image, size_t size, char *msg, size_t msg_size);
// The cartridge header: the signature's eight bytes at CART_HEADER_SIGNATURE_AT, the letter 'C' after
// them, and the title from CART_HEADER_TITLE_AT.
constexpr size_t CART_HEADER_SIGNATURE_AT = 0x40005;
constexpr uint8_t CART_HEADER_SIGNATURE[8] = {0x54, 0x69, 0x67, 0x65, 0x72, 0x44, 0x4D, 0x47};
constexpr size_t CART_HEADER_MARK_AT = 0x4000D;
constexpr uint8_t CART_HEADER_MARK = 0x43;
constexpr size_t CART_HEADER_TITLE_AT = 0x40011;

// The title of the cartridge header (at most 9 printable characters, trailing blanks removed);
// empty for an empty slot or an image without the header.
void cart_get_title(int slot, char *out, size_t out_size);
// Frees one slot's image (slot 0 or 1; others are ignored).
void cart_unload(int slot);
