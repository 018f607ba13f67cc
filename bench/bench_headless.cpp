// Speed of the whole emulator: runs pondrel-headless on the busy synthetic firmware (CPU
// loop, LCD output with page flips, DMA, both timers and the clock timer with interrupts,
// two wave channels and noise) and reports frames per second and the multiple of real
// time, the median of several runs on one core.
//
//   bench_headless [--headless PATH] [--frames N] [--runs N]
//
// It first makes one short run with every output switched on and prints the CRC-32 of
// the picture, the sound and the memory dump: a change that makes the emulator faster
// must leave these three numbers as they were.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/crc32.h"
#include "support/files.h"
#include "test_headless_firmware.h"

namespace {

std::string default_headless_path()
{
    // The benchmark is built in <build>/bench/, the program in <build>/.
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "pondrel-headless";
    self[n] = 0;
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../pondrel-headless";
}

uint32_t file_crc(const std::string &path)
{
    std::vector<uint8_t> b = testfs::read_file(path);
    return crc32_compute(b.data(), b.size());
}

double closing_refresh(const std::string &out)
{
    size_t at = out.find("ran ");
    int frames = 0;
    double mhz = 0, hz = 0;
    if (at == std::string::npos ||
        std::sscanf(out.c_str() + at, "ran %d frames, CPU %lf MHz, refresh %lf Hz", &frames, &mhz, &hz) != 3)
        return 0;
    return hz;
}

} // namespace

int main(int argc, char **argv)
{
    std::string headless = default_headless_path();
    int frames = 6000;
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--headless") == 0)
            headless = argv[i + 1];
        else if (std::strcmp(argv[i], "--frames") == 0)
            frames = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[i + 1]);
    }
    if (frames < 1 || runs < 1) {
        std::fprintf(stderr, "bench_headless: --frames and --runs must be at least 1\n");
        return 2;
    }

    const testfs::scoped_dir scratch("bench-headless");
    const std::string &dir = scratch.path;
    const std::vector<uint8_t> firmware = hlfw::busy_program();
    if (firmware.size() != 4096 || !hlfw::write_firmware(dir, firmware)) {
        std::fprintf(stderr, "bench_headless: cannot build the busy firmware in %s\n", dir.c_str());
        return 1;
    }

    // Outputs to compare before and after a change.
    testfs::run_result check =
        testfs::run(headless, {"--bios", dir, "--frames", "300", "--ppm", dir + "/last.ppm", "--wav",
                               dir + "/sound.wav", "--memdump", dir + "/mem.bin", "--state-test"});
    if (check.status != 0) {
        std::fprintf(stderr, "bench_headless: %s failed (status %d)\n%s", headless.c_str(), check.status,
                     check.err.c_str());
        return 1;
    }
    std::printf("outputs of 300 frames: picture %08x, sound %08x, memory dump %08x\n", file_crc(dir + "/last.ppm"),
                file_crc(dir + "/sound.wav"), file_crc(dir + "/mem.bin"));

    std::vector<double> fps;
    double refresh = 0;
    for (int i = 0; i < runs; i++) {
        const auto start = std::chrono::steady_clock::now();
        testfs::run_result r = testfs::run(headless, {"--bios", dir, "--frames", std::to_string(frames)});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (r.status != 0) {
            std::fprintf(stderr, "bench_headless: run %d failed (status %d)\n", i + 1, r.status);
            return 1;
        }
        refresh = closing_refresh(r.out);
        fps.push_back(frames / seconds);
        std::printf("run %d: %d frames in %.3f s = %.0f frames/s\n", i + 1, frames, seconds, fps.back());
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::sort(fps.begin(), fps.end());
    const double median = fps[fps.size() / 2];
    std::printf("median: %.0f frames/s = %.1fx real time (console at %.3f Hz), %d runs of %d frames\n", median,
                refresh > 0 ? median / refresh : 0.0, refresh, runs, frames);
    return 0;
}
