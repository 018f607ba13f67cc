// DEFLATE decoder on arbitrary input: the first two bytes give the output capacity, the rest is
// the stream. The decoder must stay inside both buffers and return one of its codes. One output
// buffer of the largest capacity serves every input, so no time goes into clearing memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/inflate.h"

namespace {

constexpr size_t max_cap = (size_t)0xFFFF * 4;
uint8_t *out_buffer = (uint8_t *)malloc(max_cap);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || !out_buffer)
        return 0;
    size_t cap = ((size_t)data[0] | (size_t)data[1] << 8) * 4;
    size_t got = (size_t)-1;
    int r = inflate_raw(data + 2, size - 2, out_buffer, cap, &got);
    if (r > 0 || r < -4)
        abort();
    if (r == 0 && got > cap)
        abort();
    if (r != 0 && got != (size_t)-1)
        abort();
    return 0;
}
