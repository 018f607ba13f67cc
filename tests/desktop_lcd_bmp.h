// Reads an LCD screenshot (a BMP of the LCD's size) as ARGB pixels, row by row; empty when the file cannot be read
// or has another size.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/present.h"

inline std::vector<uint32_t> read_lcd_bmp(const std::string &path)
{
    std::vector<uint32_t> pixels;
    SDL_Surface *loaded = SDL_LoadBMP(path.c_str());
    if (!loaded)
        return pixels;
    SDL_Surface *argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    if (!argb)
        return pixels;
    if (argb->w == lcd_width && argb->h == lcd_height) {
        pixels.resize(lcd_pixel_count);
        for (int y = 0; y < lcd_height; y++)
            std::memcpy(&pixels[y * lcd_width], static_cast<uint8_t *>(argb->pixels) + y * argb->pitch, lcd_width * 4);
    }
    SDL_FreeSurface(argb);
    return pixels;
}
