// A drawing surface for the desktop program's tests: SDL's software renderer over an ARGB8888 surface, so
// drawing is checked pixel by pixel without a window.
#pragma once

#include "frontend/overlay.h"

#include <SDL.h>

#include <cstdint>

struct canvas {
    SDL_Surface *surface = nullptr;
    SDL_Renderer *renderer = nullptr;

    canvas(int w, int h)
    {
        surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        if (surface)
            renderer = SDL_CreateSoftwareRenderer(surface);
    }
    ~canvas()
    {
        if (renderer) {
            overlay_release(renderer);
            SDL_DestroyRenderer(renderer);
        }
        if (surface)
            SDL_FreeSurface(surface);
    }
    canvas(const canvas &) = delete;
    canvas &operator=(const canvas &) = delete;

    int w() const { return surface->w; }
    int h() const { return surface->h; }
    // 0xAARRGGBB
    uint32_t at(int x, int y) const
    {
        return static_cast<const uint32_t *>(surface->pixels)[y * (surface->pitch / 4) + x] | 0xFF000000u;
    }
    void clear(uint8_t r, uint8_t g, uint8_t b)
    {
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(renderer, r, g, b, 255);
        SDL_RenderClear(renderer);
    }
};
