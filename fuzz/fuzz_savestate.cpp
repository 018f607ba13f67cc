// Save-state loader on damaged images. The first byte says which cartridge slots hold an image.
// A whole image is taken as it is; shorter input is laid over a good state from the bank table
// on, where the checked fields and the CPU record lie. An accepted state then runs a frame,
// which must neither crash nor stall.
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

void start()
{
    console_init();
    std::vector<uint8_t> internal(4096, 0xFF);   // NOPs
    std::vector<uint8_t> external(262144, 0xFF);
    memcpy(console_images.internal_image, internal.data(), internal.size());
    console_images.external_image = (uint8_t *)malloc(external.size());
    memcpy(console_images.external_image, external.data(), external.size());
    console_images.bios_loaded = 1;
    console_reset();
    console_run_frame();
    good_state.resize(savestate_size());
    savestate_write(good_state.data(), good_state.size());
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
    std::vector<uint8_t> image;
    if (size - 1 >= savestate_size()) {
        image.assign(data + 1, data + size);
    } else {
        image = good_state;
        size_t at = 8 + 25600;
        size_t n = size - 1 < image.size() - at ? size - 1 : image.size() - at;
        memcpy(image.data() + at, data + 1, n);
    }
    if (savestate_read(image.data(), image.size()) == 0) {
        console_run_frame();
        // Put the console back so the next input starts from a sane state.
        savestate_read(good_state.data(), good_state.size());
    }
    return 0;
}
