// The floor of any desktop front end on a renderer: a window of the given size whose 200 x 160 streaming
// texture is filled, uploaded, scaled to the whole window and presented 60 times a second, and nothing
// else. The desktop CPU benchmark (bench/desktop_cpu.sh) measures it beside the program.
//   desktop_floor WIDTH HEIGHT
// Runs until the window is closed or the process is asked to quit (SIGTERM, SIGINT).
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: desktop_floor WIDTH HEIGHT\n");
        return 2;
    }
    const int w = std::atoi(argv[1]), h = std::atoi(argv[2]);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window *window = SDL_CreateWindow("desktop floor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, 0);
    SDL_Renderer *renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    SDL_Texture *texture =
        renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 200, 160)
                 : nullptr;
    if (!texture) {
        std::fprintf(stderr, "desktop_floor: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) == 0)
        std::printf("Renderer: %s\n", info.name);

    static uint32_t pixels[200 * 160];
    const double frequency = static_cast<double>(SDL_GetPerformanceFrequency());
    const double period = frequency / 60.0;
    double deadline = static_cast<double>(SDL_GetPerformanceCounter());
    for (uint32_t frame = 0;; frame++) {
        SDL_Event event;
        while (SDL_PollEvent(&event))
            if (event.type == SDL_QUIT) {
                SDL_Quit();
                return 0;
            }
        // A picture that changes every frame, so each upload carries new pixels.
        for (int i = 0; i < 200 * 160; i++)
            pixels[i] = 0xFF000000u | ((static_cast<uint32_t>(i) + frame) & 0xFF) * 0x010101u;
        SDL_UpdateTexture(texture, nullptr, pixels, 200 * 4);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);

        deadline += period;
        const double now = static_cast<double>(SDL_GetPerformanceCounter());
        if (deadline > now)
            SDL_Delay(static_cast<uint32_t>((deadline - now) * 1000.0 / frequency));
        else if (now - deadline > 4 * period)
            deadline = now;
    }
}
