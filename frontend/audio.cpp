// Sound output through SDL's queued audio.
#include "frontend/audio.h"

#include <SDL.h>

#include <cstdio>

namespace {

struct audio_block {
    SDL_AudioDeviceID device;
};

// The id starts as 0, which SDL never gives to an open device, so the functions that use the
// device do nothing before audio_open.
audio_block audio;

} // namespace

uint32_t audio_open(void)
{
    SDL_AudioSpec want, have;
    SDL_zero(want);
    want.freq = audio_output_rate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = audio_device_samples;
    want.callback = nullptr;
    // With no allowed changes (the last 0), SDL converts to the hardware's format itself, so have
    // needs no look.
    audio.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (audio.device == 0) {
        std::fprintf(stderr, "No audio (%s); using timer-based pacing\n", SDL_GetError());
        return 0;
    }
    // SDL opens devices paused.
    SDL_PauseAudioDevice(audio.device, 0);
    return audio.device;
}

void audio_close(void)
{
    if (audio.device)
        SDL_CloseAudioDevice(audio.device);
    audio.device = 0;
}

uint32_t audio_device_id(void)
{
    return audio.device;
}

void audio_queue_samples(int16_t *samples, size_t count, int volume)
{
    if (!audio.device || count == 0)
        return;
    // Scales in place: the caller's samples are changed, and queueing the same buffer twice would
    // apply the volume twice.
    audio_scale_volume(samples, count, volume);
    // A failed queue is not looked at: the next iteration runs frames again while the queue stays short.
    (void)SDL_QueueAudio(audio.device, samples, static_cast<uint32_t>(count * sizeof samples[0]));
}

uint32_t audio_queued_bytes(void)
{
    return audio.device ? SDL_GetQueuedAudioSize(audio.device) : 0;
}

void audio_clear(void)
{
    if (audio.device)
        SDL_ClearQueuedAudio(audio.device);
}

uint32_t audio_queue_target(int audio_latency)
{
    const int ms = audio_latency < 1 ? 1 : audio_latency;
    // A huge latency saturates instead of wrapping around to a small target.
    const uint64_t bytes = static_cast<uint64_t>(ms) * audio_bytes_per_ms;
    // A latency of 50 ms gives 50 x 96 = 4,800 bytes.
    return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

void audio_scale_volume(int16_t *samples, size_t count, int volume)
{
    if (volume == 100)
        return;
    const int32_t v = volume < 0 ? 0 : volume > 200 ? 200 : volume;
    for (size_t i = 0; i < count; i++) {
        // At volume 200 a sample of 20,000 becomes 40,000 and is cut to 32,767; at 50, -5 becomes
        // -2.
        int32_t s = samples[i] * v / 100;
        samples[i] = static_cast<int16_t>(s < -32768 ? -32768 : s > 32767 ? 32767 : s);
    }
}
