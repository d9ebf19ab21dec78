// The volume stage of bass.dll's output: 16-bit samples scaled in place,
// rounded to the nearest value and kept in range. Volume 1 leaves the
// samples as they are, 0 silences them.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace bass {

inline void ScalePcm(int16_t* samples, size_t count, float volume) {
  if (!(volume >= 0.0f)) volume = 0.0f;  // NaN too
  if (volume >= 1.0f) return;
  for (size_t i = 0; i < count; ++i) {
    const float v = std::nearbyint(static_cast<float>(samples[i]) * volume);
    samples[i] = static_cast<int16_t>(v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v));
  }
}

}  // namespace bass
