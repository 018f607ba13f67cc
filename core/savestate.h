// The save-state image: "TGC1", the 32-bit size of the console record, the console record and the
// CPU record, copied byte for byte (26,072 bytes). The firmware and cartridge images are not part
// of it: a state is restored on top of the images that are loaded.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    SAVESTATE_MAGIC = 0x31434754, // the bytes "TGC1" read as a little-endian value
    SAVESTATE_HEADER_SIZE = 8,
    SAVESTATE_CPU_OFFSET = 8 + 25772,
};

size_t savestate_size(void);
// Writes the image into the first savestate_size() bytes of buf; -1 (nothing written) when it is too small.
int savestate_write(uint8_t *buf, size_t size);
// Restores the console from an image; -1 with nothing changed when the image is refused.
int savestate_read(const uint8_t *image, size_t size);
