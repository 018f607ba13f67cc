// CRC-32 as zip archives use it: reflected polynomial 0xEDB88320, all-ones start and final inversion.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 of len bytes; 0 for no bytes. The byte table is built on the first call (main thread only).
uint32_t crc32_compute(const uint8_t *data, size_t len);
