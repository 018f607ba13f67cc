// SDL for the desktop program's input tests: the dummy video driver (no display needed) with events,
// joysticks and game controllers, started once per test program.
#pragma once

#include "frontend/overlay.h"

#include <SDL.h>

#include <gtest/gtest.h>

struct dummy_sdl : ::testing::Test {
    static void SetUpTestSuite()
    {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
        started = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) == 0;
    }
    static void TearDownTestSuite()
    {
        if (started)
            SDL_Quit();
        started = false;
    }
    void SetUp() override { ASSERT_TRUE(started) << SDL_GetError(); }
    static inline bool started = false;
};

// A window with a software renderer under the dummy driver; the output size equals the window size.
struct dummy_window {
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    dummy_window(int w, int h)
    {
        window = SDL_CreateWindow("input test", 0, 0, w, h, SDL_WINDOW_RESIZABLE);
        if (window)
            renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    }
    ~dummy_window()
    {
        if (renderer) {
            overlay_release(renderer);
            SDL_DestroyRenderer(renderer);
        }
        if (window)
            SDL_DestroyWindow(window);
    }
    dummy_window(const dummy_window &) = delete;
    dummy_window &operator=(const dummy_window &) = delete;
};
