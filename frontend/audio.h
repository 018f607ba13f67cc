// Sound output: one SDL device fed by queued audio (no program code runs on SDL's audio thread), at
// 48,000 Hz, signed 16-bit mono. Without a device the main loop paces frames by the performance counter.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int audio_output_rate = 48000;
constexpr int audio_device_samples = 512;
constexpr uint32_t audio_bytes_per_ms = 96; // 48 samples of 2 bytes

// Opens and starts the default output device; 0 with "No audio (%s); using timer-based pacing" on
// standard error when it cannot be opened.
uint32_t audio_open(void);
void audio_close(void);
// The open device, or 0.
uint32_t audio_device_id(void);

// Scales one frame's samples by the volume in percent and queues them.
void audio_queue_samples(int16_t *samples, size_t count, int volume);
uint32_t audio_queued_bytes(void);
// Drops what is queued, so sound never resumes with stale samples (pause, menu, load, reset).
void audio_clear(void);

// The queue size below which frames run: audio_latency milliseconds of sound. A latency below 1 ms would
// never let a frame run (or, negative, give no bound at all), so it counts as 1 ms.
uint32_t audio_queue_target(int audio_latency);
// Samples unchanged at volume 100; otherwise trunc(s x v / 100) with v limited to 0-200, limited to 16 bits.
void audio_scale_volume(int16_t *samples, size_t count, int volume);
