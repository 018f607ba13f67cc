// Zip reader on arbitrary archives, in the two ways the loaders use it: the cartridge choice by
// extension (then installed into a slot and its title read) and the firmware entries by name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/console.h"
#include "core/images.h"
#include "core/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        console_init();
        started = true;
    }
    char msg[256];
    char name[256];
    uint8_t *entry = nullptr;
    size_t entry_size = 0;
    zip_has_signature(data, size);
    if (zip_extract(data, size, nullptr, ".bin,.tgc", &entry, &entry_size, name, sizeof name, msg, sizeof msg) == 0) {
        if (cart_install_image(0, entry, entry_size, msg, sizeof msg) == 0) {
            char title[16];
            cart_get_title(0, title, sizeof title);
        }
        free(entry);
    }
    if (zip_extract(data, size, "internal.bin", nullptr, &entry, &entry_size, nullptr, 0, msg, sizeof msg) == 0)
        free(entry);
    return 0;
}
