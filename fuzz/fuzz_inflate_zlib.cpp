// Our DEFLATE decoder against zlib's raw inflate on arbitrary input: the first two bytes give the output
// capacity, the rest is the stream. The two must agree on whether the stream is good and, when it is, on
// every output byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "core/inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    size_t cap = ((size_t)data[0] | (size_t)data[1] << 8) * 4;
    static std::vector<uint8_t> ours(1 << 18), theirs(1 << 18);
    size_t got = 0;
    int r = inflate_raw(data + 2, size - 2, ours.data(), cap, &got);

    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK)
        abort();
    zs.next_in = const_cast<Bytef *>(data + 2);
    zs.avail_in = (uInt)(size - 2);
    zs.next_out = theirs.data();
    zs.avail_out = (uInt)cap;
    int z = inflate(&zs, Z_FINISH);
    size_t zgot = zs.total_out;
    inflateEnd(&zs);

    if ((r == 0) != (z == Z_STREAM_END))
        abort();
    if (r == 0 && (got != zgot || memcmp(ours.data(), theirs.data(), got) != 0))
        abort();
    return 0;
}
