// Save-state determinism test: a state saved at the end of the run and restored must
// replay to the same picture and extended RAM as the run did from that moment.
#include <cstdio>
#include <cstdlib>

#include "core/crc32.h"
#include "core/savestate.h"
#include "headless/headless.h"

namespace {

constexpr int TEST_FRAMES = 120;

// Frames with the run's last buttons and stylus; the sound is drained and dropped so the
// ring never fills up and changes nothing.
void run_test_frames(int16_t *samples)
{
    for (int i = 0; i < TEST_FRAMES; i++) {
        console_run_frame();
        audio_read_samples(samples, HEADLESS_SAMPLE_BUFFER);
    }
}

uint32_t moment_checksum(void)
{
    return crc32_compute(console_frame_buffer(), CONSOLE_SHADE_BUFFER_SIZE) ^
           crc32_compute(console_nvram(), console_nvram_size());
}

int16_t test_samples[HEADLESS_SAMPLE_BUFFER];

} // namespace

int headless_state_test(void)
{
    const size_t size = savestate_size();
    uint8_t *image = static_cast<uint8_t *>(std::malloc(size));
    if (!image || savestate_write(image, size) != 0) {
        // Without a saved state there is nothing to compare; that is a failed test, not
        // a pass and not a crash.
        std::free(image);
        std::fprintf(stderr, "state save failed\n");
        return 1;
    }
    run_test_frames(test_samples);
    const uint32_t a = moment_checksum();
    if (savestate_read(image, size) != 0) {
        std::free(image);
        std::fprintf(stderr, "state load failed\n");
        return 1;
    }
    run_test_frames(test_samples);
    const uint32_t b = moment_checksum();
    std::free(image);
    std::printf("state test: %s (%08x %08x)\n", a == b ? "PASS" : "FAIL", a, b);
    return a == b ? 0 : 1;
}
