// Writes the busy synthetic firmware (DMA, sound, timers, halts) as internal.bin and external.bin into a
// folder, for the desktop program's CPU benchmark (bench/desktop_cpu.sh).
//   desktop_firmware FOLDER
#include <cstdio>

#include "test_headless_firmware.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: desktop_firmware FOLDER\n");
        return 2;
    }
    if (!hlfw::write_firmware(argv[1], hlfw::busy_program())) {
        std::fprintf(stderr, "desktop_firmware: cannot write the firmware into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
