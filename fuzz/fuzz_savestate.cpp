// Save-state loader on damaged images. The first byte says which cartridge slots hold an image. An input of
// exactly one image after that byte is taken as it is; any other input is a list of patches laid over a good
// state, each a 16-bit big-endian offset (taken modulo the image size), a length byte and that many bytes, so
// that small inputs reach every part of the image: the header, the register page, video RAM, extended RAM,
// the bank table and the CPU record. A refused image must change nothing; an accepted one must read back byte
// for byte and then run a frame, which must neither crash nor stall.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "core/console_internal.h"
#include "core/images.h"
#include "core/savestate.h"

namespace {

std::vector<uint8_t> good_state;
std::vector<uint8_t> before, after;

void start()
{
    console_init();
    memset(console_images.internal_image, 0xFF, CONSOLE_INTERNAL_IMAGE_SIZE); // NOPs
    console_images.external_image = (uint8_t *)malloc(CONSOLE_EXTERNAL_IMAGE_SIZE);
    memset(console_images.external_image, 0xFF, CONSOLE_EXTERNAL_IMAGE_SIZE);
    console_images.bios_loaded = 1;
    console_reset();
    console_run_frame();
    good_state.resize(savestate_size());
    savestate_write(good_state.data(), good_state.size());
    before.resize(savestate_size());
    after.resize(savestate_size());
}

void build_image(const uint8_t *data, size_t size, std::vector<uint8_t> &image)
{
    if (size == savestate_size()) {
        image.assign(data, data + size);
        return;
    }
    image = good_state;
    size_t at = 0;
    while (size - at >= 3) {
        size_t offset = ((size_t)data[at] << 8 | data[at + 1]) % image.size();
        size_t n = data[at + 2];
        at += 3;
        if (n > size - at)
            n = size - at;
        if (n > image.size() - offset)
            n = image.size() - offset;
        memcpy(image.data() + offset, data + at, n);
        at += n;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        start();
        started = true;
    }
    if (size < 1)
        return 0;
    char msg[64];
    static const uint8_t cart[32768] = {0};
    for (int slot = 0; slot < 2; slot++) {
        if (data[0] & (1 << slot)) {
            if (!console_images.cart_slots[slot])
                cart_install_image((unsigned)slot, cart, sizeof cart, msg, sizeof msg);
        } else {
            cart_unload(slot);
        }
    }
    static std::vector<uint8_t> image;
    build_image(data + 1, size - 1, image);

    savestate_write(before.data(), before.size());
    if (savestate_read(image.data(), image.size()) != 0) {
        savestate_write(after.data(), after.size());
        if (before != after)
            abort(); // a refused image changed the console
        return 0;
    }
    savestate_write(after.data(), after.size());
    if (after != image)
        abort(); // an accepted image did not read back as it was
    console_run_frame();
    // Put the console back so the next input starts from a sane state.
    savestate_read(good_state.data(), good_state.size());
    return 0;
}
